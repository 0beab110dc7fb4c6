// The whole program as the process runs it: AfxWinMain with the real
// application object theApp, each case in a child process of its own so
// that start-up, the exit code and static destruction happen for real.
// The child reports what it saw as "key=value" lines through a pipe. Its
// script starts from Qt's own start-up routine (qAddPreRoutine) and answers
// the real file dialogs and message boxes as they are shown.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>

#include "main_dialog.h"
#include "ovrel/output_file.h"
#include "ovrel_app.h"
#include "window_test_support.h"

using namespace ovrel::test;

namespace {

FILE* g_report = nullptr;

void Report(const char* key, const QString& value) {
  std::fprintf(g_report, "%s=%s\n", key, value.toUtf8().constData());
  std::fflush(g_report);
}

struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  QMap<QString, QString> report;
  QString errors;
};

// Forks; the child runs `setup`, then AfxWinMain with `args`, reports on
// theApp, and exits through std::exit so that static destruction runs.
ChildResult RunProgram(const QStringList& args, const std::function<void()>& setup, const QString& errorFile) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report = fdopen(fds[1], "w");
    if (!std::freopen(errorFile.toLocal8Bit().constData(), "w", stderr)) _exit(90);
    setup();
    std::vector<QByteArray> storage{QByteArray("ovrel")};
    for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = AfxWinMain(static_cast<int>(storage.size()), argv.data());
    Report("toolkit", QCoreApplication::instance() ? "alive" : "gone");
    Report("mainDialog", theApp.m_pMainDialog ? "set" : "null");
    Report("cache", theApp.m_pMainDialog && theApp.m_pMainDialog->m_pPointCache ? "held" : "none");
    std::fclose(g_report);
    std::exit(rc);
  }
  close(fds[1]);
  ChildResult result;
  QFile pipeFile;
  pipeFile.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
  for (const QByteArray& line : pipeFile.readAll().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) result.report.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  QFile errors(errorFile);
  if (errors.open(QIODevice::ReadOnly)) result.errors = QString::fromLocal8Bit(errors.readAll());
  return result;
}

// Runs in the child as Qt's application object is made, before InitInstance.
std::vector<std::function<void()>>& AtToolkitStart() {
  static std::vector<std::function<void()>> routines;
  return routines;
}

void WhenToolkitStarts(std::function<void()> routine) {
  if (AtToolkitStart().empty()) qAddPreRoutine([] {
      for (const auto& start : AtToolkitStart()) start();
    });
  AtToolkitStart().push_back(std::move(routine));
}

// Runs `script` once the main dialog's modal loop runs.
void OnceRunning(std::function<void()> script) {
  WhenToolkitStarts([script] {
    QTimer::singleShot(0, [script] {
      if (MainWindow() && QTest::qWaitForWindowExposed(MainWindow())) script();
      if (MainWindow()) PostQuitMessage(0);  // the script failed to quit: end anyway
    });
  });
}

// Answers the file dialogs with `paths` in turn, then cancels them.
void AnswerFileDialogsInTurn(const std::vector<std::string>& paths) {
  auto left = std::make_shared<std::deque<std::string>>(paths.begin(), paths.end());
  WhenToolkitStarts([left] {
    (new CatchShow)->setCallback<QFileDialog>([left](QFileDialog* dialog) {
      if (left->empty()) return dialog->reject();
      ChooseFile(dialog, left->front());
      left->pop_front();
    });
  });
}

// Answers every file dialog with `path`.
void AnswerFileDialogs(const std::string& path) {
  WhenToolkitStarts([path] {
    (new CatchShow)->setCallback<QFileDialog>([path](QFileDialog* dialog) { ChooseFile(dialog, path); });
  });
}

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;

  QString ErrorFile() const { return m_dir.filePath(QStringLiteral("stderr.txt")); }

 private slots:
  void initTestCase() { QVERIFY(m_dir.isValid()); }

  // Every way to close the main dialog ends the process with exit code 0,
  // with the dialog object kept until static destruction, cache and all.
  void quitWays_data() {
    QTest::addColumn<QString>("way");
    QTest::addRow("Enter on a check box") << "enter-checkbox";
    QTest::addRow("Enter on a read-only field") << "enter-field";
    QTest::addRow("Escape") << "escape";
    QTest::addRow("close box") << "close";
    QTest::addRow("File > Exit") << "exit";
  }

  void quitWays() {
    QFETCH(QString, way);
    const std::string pc2 = m_dir.filePath(QStringLiteral("quit.pc2")).toStdString();
    WriteFile(pc2, Pc2Bytes(1, 0, 1, 1, {1, 2, 3}));
    const ChildResult result = RunProgram(
        {},
        [&] {
          AnswerFileDialogs(pc2);
          OnceRunning([way] {
            Click(MainControl<QPushButton>("IDC_IMPORT"));
            Report("import", FieldText("IDC_IMPORT_STATUS"));
            QDialog* window = MainWindow();
            if (way == "enter-checkbox") {
              MainControl<QCheckBox>("IDC_YZ_SWAP")->setFocus();
              Key(window, Qt::Key_Return);
            } else if (way == "enter-field") {
              MainControl<QLineEdit>("IDC_POINTS_COUNT")->setFocus();
              Key(window, Qt::Key_Return);
            } else if (way == "escape") {
              Key(window, Qt::Key_Escape);
            } else if (way == "close") {
              window->windowHandle()->close();
            } else {
              ClickMenu(QStringLiteral("File"), QStringLiteral("Exit"));
            }
            Report("quitPosted", ovrel::platform::IsQuitPending() ? "yes" : "no");
          });
        },
        ErrorFile());
    QVERIFY2(result.exited, qPrintable(result.errors));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.report.value("import"), QStringLiteral("Ok!"));
    QCOMPARE(result.report.value("quitPosted"), QStringLiteral("yes"));
    QCOMPARE(result.report.value("toolkit"), QStringLiteral("gone"));
    QCOMPARE(result.report.value("mainDialog"), QStringLiteral("set"));
    QCOMPARE(result.report.value("cache"), QStringLiteral("held"));
  }

  // An export into a FIFO whose reader leaves after 4 bytes is a failed
  // write shown in the status field; the program goes on and quits with 0.
  void exportToAPipeWhoseReaderLeaves() {
    const std::string pc2 = m_dir.filePath(QStringLiteral("big.pc2")).toStdString();
    const std::string fifo = m_dir.filePath(QStringLiteral("pipe.mdd")).toStdString();
    WriteFile(pc2, Pc2Bytes(200000, 0, 1, 1, std::vector<float>(600000, 1.0f)));
    QVERIFY(mkfifo(fifo.c_str(), 0600) == 0);
    // The reader is a process of its own: a thread would be running while
    // RunProgram forks, and a fork taken while it holds an allocator lock
    // leaves the child stuck.
    std::fflush(nullptr);
    const pid_t reader = fork();
    QVERIFY(reader >= 0);
    if (reader == 0) {
      const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      unsigned char head[4];
      if (fd >= 0 && read(fd, head, sizeof head) == 4) close(fd);
      _exit(0);
    }
    const ChildResult result = RunProgram(
        {},
        [&] {
          AnswerFileDialogsInTurn({pc2, fifo});
          OnceRunning([] {
            Click(MainControl<QPushButton>("IDC_IMPORT"));
            Click(MainControl<QPushButton>("IDC_EXPORT"));
            Report("export", FieldText("IDC_EXPORT_STATUS"));
            Key(MainWindow(), Qt::Key_Escape);
          });
        },
        ErrorFile());
    kill(reader, SIGKILL);  // still waiting only if the program never opened the FIFO
    int readerStatus = 0;
    QCOMPARE(waitpid(reader, &readerStatus, 0), reader);
    QVERIFY2(result.exited, "a reader leaving the pipe must not end the program");
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.report.value("export"), QStringLiteral("Failed : file creation problem"));
  }

  // A FIFO that no one opens from the other end keeps the read or write
  // waiting for ever. Meanwhile the window stays served (a timer fires, the
  // wait cursor shows), and Escape or the close box end the program at once
  // with 0, leaving no new file. An alarm ends a child that hangs instead.
  void busyWithAFifo_data() {
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<QString>("way");
    QTest::addRow("import, Escape") << false << "escape";
    QTest::addRow("import, close box") << false << "close";
    QTest::addRow("export, Escape") << true << "escape";
    QTest::addRow("export, close box") << true << "close";
  }

  void busyWithAFifo() {
    QFETCH(bool, exporting);
    QFETCH(QString, way);
    const QString folder = m_dir.filePath(QStringLiteral("busy-%1-%2").arg(exporting).arg(way));
    QVERIFY(QDir().mkpath(folder));
    const std::string pc2 = (folder + "/walk.pc2").toStdString();
    const std::string fifo = (folder + "/pipe").toStdString();
    WriteFile(pc2, Pc2Bytes(1, 0, 1, 1, {1, 2, 3}));
    QVERIFY(mkfifo(fifo.c_str(), 0600) == 0);
    const ChildResult result = RunProgram(
        {},
        [&] {
          alarm(20);
          AnswerFileDialogsInTurn(exporting ? std::vector<std::string>{pc2, fifo} : std::vector<std::string>{fifo});
          OnceRunning([exporting, way] {
            if (exporting) Click(MainControl<QPushButton>("IDC_IMPORT"));
            // Once the read or write is waiting on the FIFO (the wait cursor is
            // up; the real file dialog may take a while on a loaded machine),
            // or after 10 s, report the cursor and quit the way of this row.
            auto* poll = new QTimer(QCoreApplication::instance());
            QElapsedTimer clock;
            clock.start();
            QObject::connect(poll, &QTimer::timeout, [poll, clock, way] {
              const QCursor* cursor = QGuiApplication::overrideCursor();
              const bool waiting = cursor && cursor->shape() == Qt::WaitCursor;
              if (!waiting && clock.elapsed() < 10000) return;
              poll->stop();
              Report("cursor", waiting ? "wait" : "other");
              if (way == "escape") {
                Key(MainWindow(), Qt::Key_Escape);
              } else {
                MainWindow()->windowHandle()->close();
              }
            });
            poll->start(50);
            Click(MainControl<QPushButton>(exporting ? "IDC_EXPORT" : "IDC_IMPORT"));
            Report("returned", "yes");
          });
        },
        ErrorFile());
    QVERIFY2(result.exited, qPrintable("the program hung or died: " + QString::number(result.exitCode)));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.report.value("cursor"), QStringLiteral("wait"));
    QVERIFY(!result.report.contains("returned"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList({"pipe", "walk.pc2"}));
  }

  // Stopped by SIGTERM, SIGHUP or SIGINT while an export's file has a
  // temporary name (file systems without unnamed files), the program removes
  // it and dies of the signal.
  void signalRemovesTheTemporaryFile_data() {
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGHUP") << SIGHUP;
    QTest::addRow("SIGINT") << SIGINT;
  }

  void signalRemovesTheTemporaryFile() {
    QFETCH(int, signal);
    const QString folder = m_dir.filePath(QStringLiteral("signal-%1").arg(signal));
    QVERIFY(QDir().mkpath(folder));
    const std::string target = (folder + "/walk.mdd").toStdString();
    const ChildResult result = RunProgram(
        {},
        [&] {
          OnceRunning([target, signal] {
            ovrel::OutputFile out;
            if (!out.Open(target.c_str(), {.unnamedTemporary = false}).ok()) return;
            Report("temporary", QString::fromStdString(out.temporaryPath()));
            (void)out.Write("half", 4);
            ::raise(signal);
          });
        },
        ErrorFile());
    QVERIFY(!result.exited);
    QCOMPARE(result.exitCode, -signal);
    QVERIFY(!result.report.value("temporary").isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
  }

  // The export field's tooltip names what refused a write: a folder that
  // takes no new file beside a writable file; empty after a success.
  void exportTooltipNamesTheReason() {
    const QString folder = m_dir.filePath(QStringLiteral("tooltip"));
    QVERIFY(QDir().mkpath(folder + "/locked"));
    const std::string pc2 = (folder + "/walk.pc2").toStdString();
    const std::string locked = (folder + "/locked/old.mdd").toStdString();
    const std::string free = (folder + "/new.mdd").toStdString();
    WriteFile(pc2, Pc2Bytes(1, 0, 1, 1, {1, 2, 3}));
    WriteFile(locked, {'o', 'l', 'd'});
    ReadOnlyGuard guard((folder + "/locked").toStdString());
    if (!guard.effective()) QSKIP("nothing here makes a folder read-only for this user");
    const ChildResult result = RunProgram(
        {},
        [&] {
          AnswerFileDialogsInTurn({pc2, locked, free});
          OnceRunning([] {
            Click(MainControl<QPushButton>("IDC_IMPORT"));
            Click(MainControl<QPushButton>("IDC_EXPORT"));
            Report("refused", FieldText("IDC_EXPORT_STATUS"));
            Report("refusedTip", MainControl<QLineEdit>("IDC_EXPORT_STATUS")->toolTip());
            Click(MainControl<QPushButton>("IDC_EXPORT"));
            Report("written", FieldText("IDC_EXPORT_STATUS"));
            Report("writtenTip", MainControl<QLineEdit>("IDC_EXPORT_STATUS")->toolTip());
            Key(MainWindow(), Qt::Key_Escape);
          });
        },
        ErrorFile());
    QVERIFY2(result.exited, qPrintable(result.errors));
    QCOMPARE(result.report.value("refused"), QStringLiteral("Failed : file creation problem"));
    QVERIFY2(result.report.value("refusedTip").contains("the folder takes no new file"),
             qPrintable(result.report.value("refusedTip")));
    QCOMPARE(result.report.value("written"), QStringLiteral("Ok!"));
    QCOMPARE(result.report.value("writtenTip"), QString());
  }

  // The toolkit's own options and any other argument change nothing.
  void argumentsIgnored() {
    const ChildResult result = RunProgram(
        {"-platform", "xcb", "-style", "windows", "-reverse", "-display", ":99", "--help", "/dde", "walk.pc2"},
        [] {
          OnceRunning([] {
            Report("platform", QGuiApplication::platformName());
            Report("direction", QGuiApplication::layoutDirection() == Qt::LeftToRight ? "ltr" : "rtl");
            Report("style", QApplication::style()->name());
            Report("title", MainWindow()->windowTitle());
            Report("import", FieldText("IDC_IMPORT_STATUS"));
            Key(MainWindow(), Qt::Key_Escape);
          });
        },
        ErrorFile());
    QVERIFY2(result.exited, qPrintable(result.errors));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.report.value("platform"), QStringLiteral("offscreen"));
    QCOMPARE(result.report.value("direction"), QStringLiteral("ltr"));
    QVERIFY(result.report.value("style") != QStringLiteral("windows"));
    QCOMPARE(result.report.value("title"), QStringLiteral("Ovrel"));
    QCOMPARE(result.report.value("import"), QString());
    QCOMPARE(result.report.value("cache"), QStringLiteral("none"));
  }

  // Without OLE only the box appears; no main dialog is ever made.
  void oleFailure() {
    const ChildResult result = RunProgram(
        {},
        [] {
          ovrel::platform::SimulateOleInitFailure(true);
          OnceRunning([] { Report("dialog", "shown"); });
          WhenToolkitStarts([] {
            (new CatchShow)->setCallback<QMessageBox>([](QMessageBox* box) {
              Report("text", box->text());
              Report("caption", box->windowTitle());
              // Type 0, MB_OK: one OK button and no icon.
              const bool okOnly = box->buttons().size() == 1 && box->button(QMessageBox::Ok);
              Report("type", okOnly && box->icon() == QMessageBox::NoIcon ? "0" : "other");
              Report("owner", box->parentWidget() ? "dialog" : "none");
              // The windows beside the box.
              Report("windows", QString::number(QApplication::topLevelWidgets().size() - 1));
              box->button(QMessageBox::Ok)->click();
            });
          });
        },
        ErrorFile());
    QVERIFY2(result.exited, qPrintable(result.errors));
    QCOMPARE(result.report.value("text"),
             QStringLiteral("OLE initialization failed.  Make sure that the OLE libraries are the correct version."));
    QCOMPARE(result.report.value("caption"), QStringLiteral("ovrel"));
    QCOMPARE(result.report.value("type"), QStringLiteral("0"));
    QCOMPARE(result.report.value("owner"), QStringLiteral("none"));
    QCOMPARE(result.report.value("windows"), QStringLiteral("0"));
    QVERIFY(!result.report.contains("dialog"));
    QCOMPARE(result.report.value("mainDialog"), QStringLiteral("null"));
    // The platform's exit code for a refused start.
    QCOMPARE(result.exitCode, 1);
  }

  // An exception inside the modal run leaves the loop, the window and
  // InitInstance; the dialog's memory is released and nothing is stored.
  void exceptionInsideTheModalRun() {
    const ChildResult result = RunProgram(
        {},
        [] {
          // Thrown by an event handler inside the file dialog's modal run.
          WhenToolkitStarts([] {
            (new CatchShow)->setCallback<QFileDialog>([](QFileDialog*) {
              throw std::runtime_error("file dialog broke");
            });
          });
          OnceRunning([] { Click(MainControl<QPushButton>("IDC_IMPORT")); });
        },
        ErrorFile());
    QVERIFY2(result.exited, "the exception must not abort the process");
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.errors.contains(QStringLiteral("file dialog broke")), qPrintable(result.errors));
    QCOMPARE(result.report.value("mainDialog"), QStringLiteral("null"));
  }

  // The settings carry the key's names; reading them writes nothing.
  void settingsAreOnlyRead_data() {
    QTest::addColumn<bool>("existing");
    QTest::addRow("no settings yet") << false;
    QTest::addRow("settings from an earlier run") << true;
  }

  void settingsAreOnlyRead() {
    QFETCH(bool, existing);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString folder = config.filePath(QStringLiteral("Local AppWizard-Generated Applications"));
    const QString file = folder + QStringLiteral("/ovrel.conf");
    const QByteArray contents = "[Recent%20File%20List]\nFile1=/data/walk.pc2\n";
    if (existing) {
      QVERIFY(QDir().mkpath(folder));
      QFile out(file);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(contents);
    }
    const QByteArray configPath = config.path().toLocal8Bit();
    const ChildResult result = RunProgram(
        {},
        [&] {
          setenv("XDG_CONFIG_HOME", configPath.constData(), 1);
          OnceRunning([] {
            Report("organization", QCoreApplication::organizationName());
            Report("application", QCoreApplication::applicationName());
            Report("recent", QString::fromStdString(theApp.RecentFileList().empty() ? std::string()
                                                                                     : theApp.RecentFileList()[0]));
            Key(MainWindow(), Qt::Key_Escape);
          });
        },
        ErrorFile());
    QVERIFY2(result.exited, qPrintable(result.errors));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.report.value("organization"), QStringLiteral("Local AppWizard-Generated Applications"));
    QCOMPARE(result.report.value("application"), QStringLiteral("ovrel"));
    if (existing) {
      QCOMPARE(result.report.value("recent"), QStringLiteral("/data/walk.pc2"));
      QFile in(file);
      QVERIFY(in.open(QIODevice::ReadOnly));
      QCOMPARE(in.readAll(), contents);
      QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({QStringLiteral("ovrel.conf")}));
    } else {
      QCOMPARE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
  }
};

QTEST_APPLESS_MAIN(AppTest)
#include "app_test.moc"
