// Shared pieces of the window tests: PC2 fixtures written by the test, the
// main dialog's widgets by identifier, input sent to the windows the way the
// window system delivers it (to the QWindow, so modality applies), and the
// real file dialogs and message boxes caught as they are shown.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <cstdint>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace ovrel::test {

// The visible top-level dialog built from template `name`, or nullptr.
inline QDialog* FindDialog(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return qobject_cast<QDialog*>(widget);
  return nullptr;
}

inline QDialog* MainWindow() { return FindDialog("IDD_MAIN_DIALOG"); }

template <class T>
T* MainControl(const char* name) {
  QDialog* window = MainWindow();
  return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

inline QString FieldText(const char* name) {
  auto* edit = MainControl<QLineEdit>(name);
  return edit ? edit->text() : QStringLiteral("<missing>");
}

inline QPoint WindowPos(QWidget* widget, QPoint local) { return widget->mapTo(widget->window(), local); }

// A left click in the middle of `widget`, sent to its window.
inline void Click(QWidget* widget) {
  QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    WindowPos(widget, widget->rect().center()));
}

inline void Key(QWidget* anyInWindow, Qt::Key key) { QTest::keyClick(anyInWindow->window()->windowHandle(), key); }

// Opens menu `menuText` of the main window's menu bar and clicks `itemText`,
// both with the mouse. `beforeClick` runs once the menu is open.
inline bool ClickMenu(const QString& menuText, const QString& itemText,
                      const std::function<void()>& beforeClick = {}) {
  QDialog* window = MainWindow();
  if (!window) return false;
  auto* bar = window->findChild<QMenuBar*>();
  if (!bar) return false;
  QAction* menuAction = nullptr;
  for (QAction* action : bar->actions())
    if (action->text() == menuText) menuAction = action;
  if (!menuAction || !menuAction->menu()) return false;
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    WindowPos(bar, bar->actionGeometry(menuAction).center()));
  QMenu* menu = menuAction->menu();
  if (!QTest::qWaitFor([menu] { return menu->isVisible() && menu->windowHandle(); })) return false;
  for (QAction* action : menu->actions()) {
    if (action->text() == itemText) {
      if (beforeClick) beforeClick();
      QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
      return true;
    }
  }
  return false;
}

// Catches dialogs of type T as they are shown and runs a callback on each,
// queued on the dialog, so that it runs inside the dialog's own exec().
class CatchShow : public QObject {
 public:
  CatchShow() : QObject(qApp) { qApp->installEventFilter(this); }

  template <class T>
  void setCallback(std::function<void(T*)> callback) {
    m_callbacks.push_back([callback](QObject* shown) {
      auto* dialog = qobject_cast<T*>(shown);
      if (dialog) QMetaObject::invokeMethod(dialog, [callback, dialog] { callback(dialog); }, Qt::QueuedConnection);
      return dialog != nullptr;
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
      for (const auto& callback : m_callbacks)
        if (callback(watched)) break;
    return false;
  }

 private:
  std::vector<std::function<bool(QObject*)>> m_callbacks;
};

// Chooses `path` in a shown file dialog as a user who types it would, and
// accepts; false (and the dialog cancelled) when the dialog refuses the name.
inline bool ChooseFile(QFileDialog* dialog, const std::string& path) {
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!edit) return false;
  edit->setText(QString::fromLocal8Bit(path));
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own check of the name runs
  if (!dialog->isVisible()) return true;
  dialog->reject();
  return false;
}

}  // namespace ovrel::test
