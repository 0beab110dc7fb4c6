// The window layer's own rules: what Qt's exit() does to nested loops, quit
// requests and modal runs, "%f" under any locale, dialog units, filters, and
// the real file dialog's flag semantics.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <clocale>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "about_dlg.h"
#include "file_dialog.h"
#include "window_test_support.h"

namespace {

// Types `text` into the active file dialog's name field and presses Enter,
// all through its QWindow.
void TypeIntoFileDialog(const QString& text) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  QVERIFY(dialog);
  QVERIFY(QTest::qWaitForWindowExposed(dialog));
  QWindow* window = dialog->windowHandle();
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(edit);
  edit->setFocus();
  for (QChar c : text) QTest::keyClick(window, c.toLatin1());
  QCOMPARE(edit->text(), text);
  QTest::keyClick(window, Qt::Key_Return);
  // A completer list may take the first Enter.
  if (dialog->isVisible() && QApplication::activeModalWidget() == dialog) QTest::keyClick(window, Qt::Key_Return);
}

}  // namespace

class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  // A quit request posted before any loop runs ends the first loop at once
  // with its code; a second loop then waits for a request of its own.
  void quitBeforeTheLoop() {
    QVERIFY(!ovrel::platform::IsQuitPending());
    PostQuitMessage(7);
    QVERIFY(ovrel::platform::IsQuitPending());
    QCOMPARE(ovrel::platform::RunMessageLoop(), 7);
    QVERIFY(!ovrel::platform::IsQuitPending());
    QTimer::singleShot(0, [] { PostQuitMessage(3); });
    QCOMPARE(ovrel::platform::RunMessageLoop(), 3);
  }

  // What the quit request is built on, as Qt 6.4 does it: exit() inside a
  // nested exec() ends that loop and the one around it, and a loop started
  // afterwards returns at once; QApplication::exec() forgets it. quit() does
  // none of this outside QApplication::exec().
  void qtExitEndsEveryLoop() {
    for (const bool useExit : {true, false}) {
      int inner = 99;
      QDialog outer;
      QTimer::singleShot(0, [&] {
        QDialog nested(&outer);
        QTimer::singleShot(0, [useExit] { useExit ? QCoreApplication::exit(0) : QCoreApplication::quit(); });
        if (!useExit) QTimer::singleShot(50, &nested, [&nested] { nested.done(5); });
        inner = nested.exec();
        if (!useExit) QTimer::singleShot(50, &outer, [&outer] { outer.done(6); });
      });
      const int outerResult = outer.exec();
      QEventLoop later;
      QTimer::singleShot(50, &later, [&later] { later.exit(7); });
      const int laterResult = later.exec();
      QCOMPARE(QList<int>({inner, outerResult, laterResult}), useExit ? QList<int>({0, 0, -1}) : QList<int>({5, 6, 7}));
      if (useExit) {
        QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 3);
        QEventLoop after;
        QTimer::singleShot(0, &after, [&after] { after.exit(8); });
        QCOMPARE(after.exec(), 8);
      }
    }
  }

  // A quit request inside a nested modal run ends it and the run around it;
  // the request stays pending, with code 0, until the message loop ends on it.
  void quitEndsTheModalRunAndTheRunsAroundIt() {
    int innerResult = 99;
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [] { PostQuitMessage(5); });
      CAboutDlg inner;
      innerResult = inner.DoModal();
    });
    CAboutDlg outer;
    QCOMPARE(outer.DoModal(), -1);
    QCOMPARE(innerResult, -1);
    QVERIFY(ovrel::platform::IsQuitPending());
    QCOMPARE(ovrel::platform::RunMessageLoop(), 0);
    QVERIFY(!ovrel::platform::IsQuitPending());
    // Without a quit request a box ends by its own command.
    QTimer::singleShot(0, [] { ovrel::test::Key(ovrel::test::FindDialog("IDD_ABOUTBOX"), Qt::Key_Escape); });
    QCOMPARE(CAboutDlg().DoModal(), IDCANCEL);
  }

  // The work runs on another thread while this one goes on serving events
  // (a timer fires meanwhile, a click is held back); what it throws is thrown
  // again here once it is done.
  void busyWorkRunsBesideTheEventLoop() {
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<bool> release{false};
    bool timerFired = false;
    bool otherThread = false;
    QPushButton button(QStringLiteral("Export"));
    bool clicked = false;
    QObject::connect(&button, &QPushButton::clicked, [&] { clicked = true; });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTimer::singleShot(20, [&] {
      timerFired = true;
      QTest::mouseClick(&button, Qt::LeftButton);
      release = true;
    });
    ovrel::platform::RunWhileBusy([&] {
      otherThread = std::this_thread::get_id() != self;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QVERIFY(otherThread);
    QVERIFY(timerFired);
    QVERIFY(!clicked);
    QTest::mouseClick(&button, Qt::LeftButton);  // afterwards input goes through again
    QVERIFY(clicked);
    bool caught = false;
    try {
      ovrel::platform::RunWhileBusy([] { throw std::runtime_error("from the work"); });
    } catch (const std::runtime_error& error) {
      caught = std::string(error.what()) == "from the work";
    }
    QVERIFY(caught);
  }

  void formatIgnoresTheLocale_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::addRow("sample rate") << "%f" << 30.0 << "30.000000";
    QTest::addRow("single precision tenth") << "%f" << double(0.1f) << "0.100000";
    QTest::addRow("large") << "%f" << 1234567.5 << "1234567.500000";
    QTest::addRow("negative") << "%f" << -2.25 << "-2.250000";
  }

  void formatIgnoresTheLocale() {
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, expected);
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), "the de_DE.UTF-8 locale must be installed");
    char reference[64];
    std::snprintf(reference, sizeof reference, "%f", 0.5);
    const bool commaLocale = QString::fromLatin1(reference) == QStringLiteral("0,500000");
    const std::string text = ovrel::platform::FormatC(format.toLatin1().constData(), value);
    std::setlocale(LC_NUMERIC, previous.c_str());
    QVERIFY2(commaLocale, "the test locale must write a comma");
    QCOMPARE(QString::fromLatin1(text.c_str()), expected);
  }

  void unsignedCounts() {
    QCOMPARE(QString::fromStdString(ovrel::platform::FormatC("%u", 4294967295u)), QStringLiteral("4294967295"));
  }

  void dialogUnits_data() {
    QTest::addColumn<QRect>("du");
    QTest::addColumn<QRect>("px");
    QTest::addRow("main client") << QRect(0, 0, 220, 209) << QRect(0, 0, 330, 340);
    QTest::addRow("about client") << QRect(0, 0, 250, 73) << QRect(0, 0, 375, 119);
    QTest::addRow("Import") << QRect(20, 17, 80, 13) << QRect(30, 28, 120, 21);
    QTest::addRow("Export, edges rounded apart") << QRect(19, 177, 80, 13) << QRect(29, 288, 120, 21);
  }

  void dialogUnits() {
    QFETCH(QRect, du);
    QFETCH(QRect, px);
    QCOMPARE(ovrel::platform::MapDialogRect(du.x(), du.y(), du.width(), du.height()), px);
  }

  void nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("import") << "PC2 files (*.pc2)|*.pc2||" << QStringList{"PC2 files (*.pc2)"};
    QTest::addRow("export") << "MDD files (*.mdd)|*.mdd||" << QStringList{"MDD files (*.mdd)"};
    QTest::addRow("label without patterns") << "Caches|*.pc2;*.mdd|All|*||"
                                            << QStringList{"Caches (*.pc2 *.mdd)", "All (*)"};
  }

  void nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QStringList filters;
    ovrel::test::CatchShow catcher;
    catcher.setCallback<QFileDialog>([&filters](QFileDialog* dialog) {
      filters = dialog->nameFilters();
      dialog->reject();
    });
    const QByteArray filterBytes = filter.toLatin1();
    CFileDialog dialog(TRUE, nullptr, nullptr, 0x000A, filterBytes.constData(), nullptr);
    QCOMPARE(dialog.DoModal(), IDCANCEL);
    QCOMPARE(filters, expected);
  }

  // The real box of type MB_OK: the text and caption as given, one OK
  // button, no icon; Enter closes it.
  void messageBox() {
    QString text;
    QString caption;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      QVERIFY(QTest::qWaitForWindowExposed(box));
      text = box->text();
      caption = box->windowTitle();
      icon = box->icon();
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    });
    CWnd window;
    QCOMPARE(window.MessageBox("You have to import a pc2 before !", "Zodido", MB_OK), IDOK);
    QCOMPARE(text, QStringLiteral("You have to import a pc2 before !"));
    QCOMPARE(caption, QStringLiteral("Zodido"));
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(icon, QMessageBox::NoIcon);
  }

  // The real dialog: what each flag set accepts, typed as a user would.
  void fileDialogFlags_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("import: existing file") << 0x180Au << "in.pc2" << true;
    QTest::addRow("import: missing file refused") << 0x180Au << "none.pc2" << false;
    QTest::addRow("export: new name, no extension added") << 0x000Au << "plain" << true;
    QTest::addRow("export: existing file, no question") << 0x000Au << "in.pc2" << true;
    QTest::addRow("export: name in a missing folder") << 0x000Au << "no-such-dir/x.mdd" << true;
  }

  void fileDialogFlags() {
    QFETCH(uint, flags);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ovrel::test::WriteFile(dir.filePath(QStringLiteral("in.pc2")).toStdString(), {1, 2, 3});
    const QString cwd = QDir::currentPath();
    QString title;
    QStringList filters;
    bool warned = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      dialog->setDirectory(dir.path());
      // A refusal shows a box: note it, close it, then cancel the dialog.
      std::function<void()> watch = [&] {
        QWidget* active = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(active)) {
          warned = true;
          QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
          QTimer::singleShot(0, [dialog] { QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape); });
        } else if (active == dialog) {
          QTimer::singleShot(10, watch);
        }
      };
      QTimer::singleShot(0, watch);
      TypeIntoFileDialog(typed);
    });
    CFileDialog fileDialog(TRUE, nullptr, nullptr, flags, "PC2 files (*.pc2)|*.pc2||", nullptr);
    const int result = fileDialog.DoModal();
    QCOMPARE(title, QStringLiteral("Open"));
    QCOMPARE(filters, QStringList{QStringLiteral("PC2 files (*.pc2)")});
    QCOMPARE(QDir::currentPath(), cwd);
    if (accepted) {
      QCOMPARE(result, IDOK);
      QVERIFY(!warned);
      QCOMPARE(QString::fromLocal8Bit(fileDialog.GetPathName().c_str()), dir.filePath(typed));
    } else {
      QCOMPARE(result, IDCANCEL);
      QVERIFY(warned);
    }
  }
};

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
