// Dialog templates turned into Qt widgets (see templates.h).
#include "templates.h"

#include <QtWidgets>
#include <algorithm>

namespace ovrel::platform {
namespace {

const ResourceModule* g_module = nullptr;

// Windows' MulDiv: a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

int ScreenDpi() {
  const QScreen* screen = QApplication::primaryScreen();
  return screen ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

// Tahoma, from the system or else the Wine fonts (registered once); empty when neither has it.
QString TahomaFamily() {
  static const QString family = [] {
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return QStringLiteral("Tahoma");
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    return QFontDatabase::applicationFontFamilies(id).value(0);  // id -1 names no family
  }();
  return family;
}

// "MS Shell Dlg" is served by Tahoma, else the default font; the size is the
// template's points in Windows pixels (MulDiv(points, DPI, 72)), upright, normal weight.
QFont DialogFont(const DialogTemplate& dialogTemplate) {
  const QString face = QString::fromLocal8Bit(dialogTemplate.fontFace);
  const QString family = face == QLatin1String("MS Shell Dlg") ? TahomaFamily() : face;
  QFont font = family.isEmpty() ? QApplication::font() : QFont(family);
  font.setPixelSize(MulDiv(dialogTemplate.pointSize, ScreenDpi(), 72));
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

// A check box inside the sunken one-pixel edge of WS_EX_STATICEDGE; the whole rectangle takes clicks.
class EdgedCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  QSize sizeHint() const override { return QCheckBox::sizeHint() + QSize(2, 2); }
 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = rect().adjusted(2, 1, -1, -1);
    painter.drawControl(QStyle::CE_CheckBox, option);
    qDrawShadeRect(&painter, rect(), palette(), true, 1);
  }
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

QRect MapDialogRect(int x, int y, int cx, int cy) {
  const int baseX = MulDiv(6, ScreenDpi(), 96), baseY = MulDiv(13, ScreenDpi(), 96);
  const int left = MulDiv(x, baseX, 4);
  const int top = MulDiv(y, baseY, 8);
  return QRect(left, top, MulDiv(x + cx, baseX, 4) - left, MulDiv(y + cy, baseY, 8) - top);
}

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, QWidget* parent, CommandSink issueCommand)
    : QDialog(parent), m_issueCommand(std::move(issueCommand)) {
  setObjectName(QString::fromLocal8Bit(dialogTemplate.name));
  setWindowTitle(QString::fromLocal8Bit(dialogTemplate.title));
  // A caption with a close box and a fixed frame; no minimise or maximise box.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  if (dialogTemplate.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (dialogTemplate.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  setWindowFlags(flags);
  setWindowModality(Qt::ApplicationModal);
  setFont(DialogFont(dialogTemplate));
  auto* layout = new QVBoxLayout(this);  // the menu bar above the client area
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  if (const MenuTemplate* menu = FindResource(&ResourceModule::menus, dialogTemplate.menuId)) {
    auto* menuBar = new QMenuBar(this);
    for (const PopupTemplate& popup : menu->popups) {
      QMenu* qmenu = menuBar->addMenu(QString::fromLocal8Bit(popup.text));
      for (const MenuItemTemplate& item : popup.items) {
        const int id = static_cast<int>(item.id);
        QAction* action = qmenu->addAction(QString::fromLocal8Bit(item.text));
        connect(action, &QAction::triggered, this, [this, id] { m_issueCommand(id); });
      }
    }
    layout->setMenuBar(menuBar);
  }
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(MapDialogRect(0, 0, dialogTemplate.cx, dialogTemplate.cy).size());
  layout->addWidget(client);
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = createControl(control, client);
    widget->setGeometry(MapDialogRect(control.x, control.y, control.cx, control.cy));
    widget->setVisible((control.style & WS_VISIBLE) != 0);
    m_controls.push_back({widget, (control.style & WS_GROUP) || m_controls.empty()});
    if (control.id != IDC_STATIC) m_byId.insert(control.id, widget);
    if (control.style & WS_TABSTOP) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (!m_tabStops.empty()) setTabOrder(m_tabStops.back(), widget);  // template order is the keyboard's
      m_tabStops.push_back(widget);
    } else if (widget->focusPolicy() != Qt::NoFocus) {
      widget->setFocusPolicy(Qt::ClickFocus);
    }
  }
  setFixedSize(sizeHint());
}

QWidget* DialogWindow::createControl(const ControlTemplate& control, QWidget* client) {
  const QString text = QString::fromLocal8Bit(control.text);  // no mnemonic markers: '&' shows as it is
  const DWORD type = control.style & 0xF;  // BS_TYPEMASK
  QWidget* widget = nullptr;
  if (control.windowClass == ControlClass::kButton && type == BS_GROUPBOX) {
    auto* box = new QGroupBox(text, client);
    // The frame line runs through the middle of the title, as on the desktop.
    const int half = QFontMetrics(font()).height() / 2;
    box->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
                                      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                      " left: 6px; padding: 0 2px; }")
                           .arg(half));
    // Drawn behind the controls it frames and transparent to the mouse.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    box->lower();
    widget = box;
  } else if (control.windowClass == ControlClass::kButton && type == BS_AUTOCHECKBOX) {
    widget = (control.exStyle & WS_EX_STATICEDGE) ? new EdgedCheckBox(text, client) : new QCheckBox(text, client);
  } else if (control.windowClass == ControlClass::kButton) {
    auto* button = new QPushButton(text, client);
    const int id = control.id;
    button->setDefault(type == BS_DEFPUSHBUTTON);
    if (type == BS_DEFPUSHBUTTON) m_defaultId = id;
    connect(button, &QPushButton::clicked, this, [this, id] { m_issueCommand(id); });
    widget = button;
  } else if (control.windowClass == ControlClass::kEdit) {
    auto* edit = new QLineEdit(text, client);
    edit->setReadOnly((control.style & ES_READONLY) != 0);
    edit->setFrame((control.style & WS_BORDER) != 0);
    widget = edit;
  } else {
    auto* label = new QLabel(client);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if ((control.style & 0x1F) == SS_ICON) {  // SS_TYPEMASK; the picture keeps its own size
      if (const IconResource* icon = FindResource(&ResourceModule::icons, control.iconId))
        label->setPixmap(QPixmap(QString::fromLatin1(icon->path)));
    } else {
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
    }
    widget = label;
  }
  widget->setObjectName(QString::fromLatin1(control.name));
  return widget;
}

QWidget* DialogWindow::firstTabStop() const {
  for (QWidget* widget : m_tabStops)
    if (widget->isEnabled() && !widget->isHidden()) return widget;
  return nullptr;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const int key = event->key();
  if (plain && key == Qt::Key_Escape) return m_issueCommand(IDCANCEL);
  // A focused push button has clicked itself already and never gets here.
  if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) return m_issueCommand(m_defaultId);
  if (plain && qobject_cast<QAbstractButton*>(focusWidget())) {
    if ((key == Qt::Key_Down || key == Qt::Key_Right) && moveFocusInGroup(true)) return;
    if ((key == Qt::Key_Up || key == Qt::Key_Left) && moveFocusInGroup(false)) return;
  }
  QWidget::keyPressEvent(event);  // not QDialog's: it would click its default button
}

bool DialogWindow::moveFocusInGroup(bool forward) {
  const QWidget* focus = focusWidget();
  const auto at =
      std::find_if(m_controls.begin(), m_controls.end(), [focus](const Control& c) { return c.widget == focus; });
  if (at == m_controls.end()) return false;
  auto first = at, last = at + 1;  // the focus's group; the first control always starts one
  while (!first->startsGroup) --first;
  while (last != m_controls.end() && !last->startsGroup) ++last;
  const std::ptrdiff_t size = last - first;
  for (std::ptrdiff_t step = 1; step < size; ++step) {
    QWidget* candidate = first[(at - first + (forward ? step : size - step)) % size].widget;
    if (candidate->focusPolicy() != Qt::NoFocus && candidate->isEnabled() && !candidate->isHidden()) {
      candidate->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return false;
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  event->ignore();  // the window stays until its modal run ends: the close box is a command
  m_issueCommand(IDCANCEL);
}

}  // namespace ovrel::platform

void AfxSetResourceHandle(const ovrel::platform::ResourceModule* module) { ovrel::platform::g_module = module; }
const ovrel::platform::ResourceModule* AfxGetResourceHandle() { return ovrel::platform::g_module; }
