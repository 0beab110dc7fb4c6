// The converter window against its real widgets, offscreen. The real file
// dialogs and message boxes are caught as they are shown and answered as a
// user would; everything else (templates, commands, modal runs, the core) is
// the program's own.
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <clocale>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "about_dlg.h"
#include "file_dialog.h"
#include "main_dialog.h"
#include "ovrel_app.h"
#include "ovrel/pc2.h"
#include "ovrel/preview.h"
#include "ovrel/records.h"
#include "resource.h"
#include "window_test_support.h"

using namespace ovrel::test;

namespace {

struct FileAnswer {
  int result;                       // IDOK: choose `path`; IDCANCEL: cancel
  std::string path;
  std::function<void()> whileOpen;  // runs while the dialog is open
  bool vanishes = false;            // the file is removed once the dialog has accepted it
};

// What a shown file dialog asked for.
struct FileDialogRequest {
  QFileDialog::AcceptMode acceptMode;
  QFileDialog::FileMode fileMode;
  QStringList filters;
  QString title;
  bool ownedByMainDialog;
};

// What a shown message box showed.
struct MessageBoxRequest {
  std::string text;
  std::string caption;
  QStringList buttons;
  QMessageBox::Icon icon;
  QWidget* owner;
};

// Two points, two samples, start frame 0, one sample per frame.
const std::vector<float> kPositions = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

}  // namespace

class MainDialogTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;
  std::deque<FileAnswer> m_fileAnswers;
  std::vector<FileDialogRequest> m_fileRequests;
  std::vector<MessageBoxRequest> m_boxRequests;

  std::string Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)).toStdString(); }

  std::string WritePc2(const char* name, std::uint32_t points, float start, float rate, std::uint32_t samples,
                       const std::vector<float>& positions, std::uint32_t version = 1) {
    const std::string path = Path(name);
    WriteFile(path, Pc2Bytes(points, start, rate, samples, positions, version));
    return path;
  }

  // Constructs the main dialog, which runs modally; `script` runs inside its
  // modal loop and must end with a way to quit. Checks that the run leaves a
  // quit request with code 0 for the outer loop, which then ends at once.
  std::unique_ptr<CMainDialog> Run(const std::function<void()>& script) {
    QTimer::singleShot(0, [&script] {
      QDialog* window = MainWindow();
      QVERIFY(window);
      QVERIFY(QTest::qWaitForWindowExposed(window));
      script();
      // A script that failed early leaves the window open: close it.
      if (!ovrel::platform::IsQuitPending()) PostQuitMessage(0);
    });
    auto dialog = std::make_unique<CMainDialog>();
    [&] {
      QVERIFY2(ovrel::platform::IsQuitPending(), "the modal run must pass the quit request on");
      QCOMPARE(ovrel::platform::RunMessageLoop(), 0);
      QVERIFY(!MainWindow());
      QVERIFY(dialog->GetSafeHwnd() == nullptr);
    }();
    return dialog;
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    auto* catcher = new CatchShow;
    catcher->setCallback<QFileDialog>([this](QFileDialog* dialog) {
      m_fileRequests.push_back({dialog->acceptMode(), dialog->fileMode(), dialog->nameFilters(),
                                dialog->windowTitle(), dialog->parentWidget() == MainWindow()});
      if (m_fileAnswers.empty()) return dialog->reject();
      FileAnswer answer = m_fileAnswers.front();
      m_fileAnswers.pop_front();
      if (answer.whileOpen) answer.whileOpen();
      if (answer.result != IDOK) return dialog->reject();
      QVERIFY2(ChooseFile(dialog, answer.path), answer.path.c_str());
      if (answer.vanishes) QFile::remove(QString::fromStdString(answer.path));
    });
    catcher->setCallback<QMessageBox>([this](QMessageBox* box) {
      QStringList buttons;
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      m_boxRequests.push_back({box->text().toStdString(), box->windowTitle().toStdString(), buttons, box->icon(),
                               box->parentWidget()});
      box->button(QMessageBox::Ok)->click();
    });
  }

  void init() {
    m_fileAnswers.clear();
    m_fileRequests.clear();
    m_boxRequests.clear();
  }

  void initialState() {
    Run([] {
      QDialog* window = MainWindow();
      QCOMPARE(window->windowTitle(), QStringLiteral("Ovrel"));
      for (const char* name : {"IDC_IMPORT_STATUS", "IDC_POINTS_COUNT", "IDC_START_FRAME", "IDC_SAMPLE_RATE",
                               "IDC_SAMPLES_COUNT", "IDC_EXPORT_STATUS"}) {
        auto* edit = MainControl<QLineEdit>(name);
        QVERIFY2(edit, name);
        QVERIFY2(edit->text().isEmpty(), name);
        QVERIFY2(edit->isReadOnly(), name);
        QVERIFY2(edit->hasFrame(), name);
      }
      QVERIFY(!MainControl<QPushButton>("IDC_EXPORT")->isEnabled());
      QVERIFY(MainControl<QPushButton>("IDC_IMPORT")->isEnabled());
      QVERIFY(MainControl<QCheckBox>("IDC_YZ_SWAP")->isChecked());
      QVERIFY(!MainControl<QCheckBox>("IDC_INVERT_X")->isChecked());
      QVERIFY(!MainControl<QCheckBox>("IDC_INVERT_Y")->isChecked());
      QVERIFY(!MainControl<QCheckBox>("IDC_INVERT_Z")->isChecked());
      QVERIFY(QTest::qWaitForWindowActive(window));
      QCOMPARE(QApplication::focusWidget(), MainControl<QPushButton>("IDC_IMPORT"));
      // "MS Shell Dlg" 8 points: Tahoma from the Wine fonts, 11 px at 96 DPI.
      QCOMPARE(window->font().family(), QStringLiteral("Tahoma"));
      QCOMPARE(window->font().pixelSize(), 11);
      QVERIFY(!window->windowIcon().isNull());
      QCOMPARE(window->windowIcon().availableSizes().value(0), QSize(24, 24));
      Key(window, Qt::Key_Escape);
    });
  }

  void windowFrameAndMenu() {
    Run([] {
      QDialog* window = MainWindow();
      auto* client = window->findChild<QWidget*>(QStringLiteral("client"));
      QVERIFY(client);
      // 220 x 209 dialog units at 6 x 13 base units.
      QCOMPARE(client->size(), QSize(330, 340));
      auto* bar = window->findChild<QMenuBar*>();
      QVERIFY(bar);
      QCOMPARE(window->size(), QSize(330, 340 + bar->height()));
      QCOMPARE(window->minimumSize(), window->maximumSize());
      const Qt::WindowFlags flags = window->windowFlags();
      QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
      QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
      QVERIFY(flags & Qt::WindowCloseButtonHint);
      QVERIFY(flags & Qt::WindowTitleHint);

      QStringList menus;
      for (QAction* action : bar->actions()) {
        QStringList items;
        for (QAction* item : action->menu()->actions()) {
          items << item->text();
          QVERIFY(item->shortcut().isEmpty());
        }
        menus << action->text() + QLatin1Char(':') + items.join(QLatin1Char(','));
      }
      QCOMPARE(menus, QStringList({QStringLiteral("File:Exit"), QStringLiteral("Help:About")}));
      Key(window, Qt::Key_Escape);
    });
  }

  // Every control sits where its template puts it, and its text fits.
  void controlLayout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("du");
    QTest::addRow("Import") << "IDC_IMPORT" << QRect(20, 17, 80, 13);
    QTest::addRow("import status") << "IDC_IMPORT_STATUS" << QRect(101, 17, 105, 13);
    QTest::addRow("points") << "IDC_POINTS_COUNT" << QRect(101, 33, 105, 13);
    QTest::addRow("start") << "IDC_START_FRAME" << QRect(101, 49, 105, 13);
    QTest::addRow("rate") << "IDC_SAMPLE_RATE" << QRect(101, 64, 105, 13);
    QTest::addRow("samples") << "IDC_SAMPLES_COUNT" << QRect(101, 79, 105, 13);
    QTest::addRow("Export") << "IDC_EXPORT" << QRect(19, 177, 80, 13);
    QTest::addRow("export status") << "IDC_EXPORT_STATUS" << QRect(101, 177, 105, 13);
    QTest::addRow("YZ Swap") << "IDC_YZ_SWAP" << QRect(19, 116, 187, 12);
    QTest::addRow("Invert X") << "IDC_INVERT_X" << QRect(19, 130, 187, 12);
    QTest::addRow("Invert Y") << "IDC_INVERT_Y" << QRect(19, 144, 187, 12);
    QTest::addRow("Invert Z") << "IDC_INVERT_Z" << QRect(19, 159, 187, 12);
  }

  void controlLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, du);
    const QByteArray id = name.toLatin1();
    Run([&] {
      auto* widget = MainControl<QWidget>(id.constData());
      QVERIFY(widget);
      QCOMPARE(widget->geometry(), ovrel::platform::MapDialogRect(du.x(), du.y(), du.width(), du.height()));
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QVERIFY2(button->sizeHint().height() <= widget->height() + 4, qPrintable(button->text()));
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 24 <= widget->width(),
                 qPrintable(button->text()));
      }
      Key(MainWindow(), Qt::Key_Escape);
    });
  }

  void staticTextsFit() {
    Run([] {
      QDialog* window = MainWindow();
      QStringList labels;
      for (QLabel* label : window->findChildren<QLabel*>()) {
        labels << label->text();
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        QVERIFY2(label->fontMetrics().height() <= label->height(), qPrintable(label->text()));
      }
      labels.sort();
      QCOMPARE(labels, QStringList({QStringLiteral("Points count"), QStringLiteral("Sample Rate"),
                                    QStringLiteral("Samples count"), QStringLiteral("Start Frame")}));
      QStringList groups;
      for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
        groups << box->title();
        QVERIFY(box->fontMetrics().horizontalAdvance(box->title()) < box->width());
      }
      groups.sort();
      QCOMPARE(groups, QStringList({QStringLiteral("MDD"), QStringLiteral("PC2")}));
      Key(window, Qt::Key_Escape);
    });
  }

  // The longest status texts fit their fields without scrolling.
  void statusTextsFit() {
    Run([] {
      for (const char* name : {"IDC_IMPORT_STATUS", "IDC_EXPORT_STATUS"}) {
        auto* edit = MainControl<QLineEdit>(name);
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        // The field's text area, less the two-pixel margin on each side.
        const int width = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 4;
        for (const char* status : {"Failed : Wrong pc2 version", "Failed : file creation problem", "Nothing done"})
          QVERIFY2(edit->fontMetrics().horizontalAdvance(QString::fromLatin1(status)) <= width, status);
      }
      Key(MainWindow(), Qt::Key_Escape);
    });
  }

  // Tab walks the controls in template order; the disabled Export is skipped.
  void tabOrder() {
    Run([] {
      QDialog* window = MainWindow();
      QVERIFY(QTest::qWaitForWindowActive(window));
      const char* order[] = {"IDC_IMPORT_STATUS", "IDC_POINTS_COUNT", "IDC_START_FRAME", "IDC_SAMPLE_RATE",
                             "IDC_SAMPLES_COUNT", "IDC_EXPORT_STATUS", "IDC_YZ_SWAP",      "IDC_INVERT_X",
                             "IDC_INVERT_Y",      "IDC_INVERT_Z",      "IDC_IMPORT"};
      for (const char* name : order) {
        Key(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                 QString::fromLatin1(name));
      }
      Key(window, Qt::Key_Escape);
    });
  }

  // Arrow keys move between the controls of one group and toggle nothing.
  void arrowKeysWithinAGroup() {
    Run([] {
      QDialog* window = MainWindow();
      QVERIFY(QTest::qWaitForWindowActive(window));
      MainControl<QCheckBox>("IDC_YZ_SWAP")->setFocus();
      Key(window, Qt::Key_Down);
      QCOMPARE(QApplication::focusWidget(), MainControl<QCheckBox>("IDC_INVERT_X"));
      Key(window, Qt::Key_Right);
      QCOMPARE(QApplication::focusWidget(), MainControl<QCheckBox>("IDC_INVERT_Y"));
      Key(window, Qt::Key_Up);
      Key(window, Qt::Key_Left);
      QCOMPARE(QApplication::focusWidget(), MainControl<QCheckBox>("IDC_YZ_SWAP"));
      // Import and its status field form the first group.
      MainControl<QPushButton>("IDC_IMPORT")->setFocus();
      Key(window, Qt::Key_Down);
      QCOMPARE(QApplication::focusWidget(), MainControl<QLineEdit>("IDC_IMPORT_STATUS"));
      QVERIFY(MainControl<QCheckBox>("IDC_YZ_SWAP")->isChecked());
      QVERIFY(!MainControl<QCheckBox>("IDC_INVERT_X")->isChecked());
      Key(window, Qt::Key_Escape);
    });
  }

  void importShowsHeader_data() {
    QTest::addColumn<quint32>("points");
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("rate");
    QTest::addColumn<quint32>("samples");
    QTest::addColumn<QStringList>("expected");
    const float inf = std::numeric_limits<float>::infinity();
    QTest::addRow("typical") << 1000u << 1.0f << 30.0f << 0u
                             << QStringList{"1000", "1.000000", "30.000000", "0"};
    QTest::addRow("single precision 0.1") << 0u << -12.5f << 0.1f << 250u
                                          << QStringList{"0", "-12.500000", "0.100000", "250"};
    QTest::addRow("top bit set is a count") << 2147483648u << 0.0f << 24.0f << 0u
                                            << QStringList{"2147483648", "0.000000", "24.000000", "0"};
    QTest::addRow("largest count") << 0u << 1e10f << inf << 4294967295u
                                   << QStringList{"0", "10000000000.000000", "inf", "4294967295"};
    QTest::addRow("negative zero and -inf") << 0u << -0.0f << -inf << 0u
                                            << QStringList{"0", "-0.000000", "-inf", "0"};
  }

  void importShowsHeader() {
    QFETCH(quint32, points);
    QFETCH(float, start);
    QFETCH(float, rate);
    QFETCH(quint32, samples);
    QFETCH(QStringList, expected);
    // Only headers: one of the counts is 0, so there are no positions.
    const std::string path = WritePc2("header.pc2", points, start, rate, samples, {});
    m_fileAnswers.push_back({IDOK, path, {}});
    auto dialog = Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(MainWindow()->windowTitle(), QString::fromStdString("Ovrel [" + path + "]"));
      QCOMPARE(FieldText("IDC_IMPORT_STATUS"), QStringLiteral("Ok!"));
      QCOMPARE(QStringList({FieldText("IDC_POINTS_COUNT"), FieldText("IDC_START_FRAME"),
                            FieldText("IDC_SAMPLE_RATE"), FieldText("IDC_SAMPLES_COUNT")}),
               expected);
      QVERIFY(MainControl<QPushButton>("IDC_EXPORT")->isEnabled());
      QVERIFY(FieldText("IDC_EXPORT_STATUS").isEmpty());
      QVERIFY(MainControl<QCheckBox>("IDC_YZ_SWAP")->isChecked());
      Key(MainWindow(), Qt::Key_Escape);
    });
    QVERIFY(dialog->m_pPointCache);
    QCOMPARE(dialog->m_pPointCache->numSamples, samples);

    // An open dialog for existing files only (flags 0x180A), owned by the main dialog.
    QCOMPARE(m_fileRequests.size(), std::size_t{1});
    const FileDialogRequest& request = m_fileRequests[0];
    QCOMPARE(request.acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(request.title, QStringLiteral("Open"));
    QCOMPARE(request.fileMode, QFileDialog::ExistingFile);
    QCOMPARE(request.filters, QStringList{QStringLiteral("PC2 files (*.pc2)")});
    QVERIFY(request.ownedByMainDialog);
  }

  // The fields print a point under a locale whose decimal separator is a comma.
  void importUnderCommaLocale() {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), "the de_DE.UTF-8 locale must be installed");
    const std::string path = WritePc2("locale.pc2", 1000, 1.0f, 30.0f, 0, {});
    m_fileAnswers.push_back({IDOK, path, {}});
    Run([] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(FieldText("IDC_START_FRAME"), QStringLiteral("1.000000"));
      QCOMPARE(FieldText("IDC_SAMPLE_RATE"), QStringLiteral("30.000000"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    std::setlocale(LC_NUMERIC, previous.c_str());
  }

  void importFailureFirst_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addRow("missing file") << "missing" << int(ovrel::StatusCode::kOpenFailed);
    QTest::addRow("wrong version") << "version" << int(ovrel::StatusCode::kBadVersion);
    QTest::addRow("not a PC2 file") << "signature" << int(ovrel::StatusCode::kBadSignature);
    QTest::addRow("truncated samples") << "truncated" << int(ovrel::StatusCode::kTruncated);
  }

  void importFailureFirst() {
    QFETCH(QString, kind);
    QFETCH(int, status);
    std::string path = Path("bad.pc2");
    if (kind == "version") path = WritePc2("bad.pc2", 2, 0, 1, 2, kPositions, 2);
    if (kind == "truncated") path = WritePc2("bad.pc2", 2, 0, 1, 3, kPositions);
    if (kind == "signature") WriteFile(path, {'P', 'O', 'I', 'N', 'T', 'C', 'A', 'C', 'H', 'E', '3', 0, 1, 0, 0, 0});
    // A file that goes between the dialog's check and the read.
    if (kind == "missing") path = WritePc2("no-such.pc2", 2, 0, 1, 2, kPositions);
    m_fileAnswers.push_back({IDOK, path, {}, kind == "missing"});
    auto dialog = Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(FieldText("IDC_IMPORT_STATUS"), QStringLiteral("Failed : Wrong pc2 version"));
      QVERIFY2(MainControl<QLineEdit>("IDC_IMPORT_STATUS")
                   ->toolTip()
                   .startsWith(QString::fromLatin1(ovrel::Reason(static_cast<ovrel::StatusCode>(status)))),
               qPrintable(MainControl<QLineEdit>("IDC_IMPORT_STATUS")->toolTip()));
      for (const char* name : {"IDC_POINTS_COUNT", "IDC_START_FRAME", "IDC_SAMPLE_RATE", "IDC_SAMPLES_COUNT"})
        QVERIFY2(FieldText(name).isEmpty(), name);
      QCOMPARE(MainWindow()->windowTitle(), QStringLiteral("Ovrel"));
      QVERIFY(!MainControl<QPushButton>("IDC_EXPORT")->isEnabled());
      Key(MainWindow(), Qt::Key_Escape);
    });
    QVERIFY(!dialog->m_pPointCache);
  }

  void cancelledImportChangesNothing() {
    const std::string path = WritePc2("keep.pc2", 2, 0, 1, 2, kPositions);
    m_fileAnswers.push_back({IDOK, path, {}});
    m_fileAnswers.push_back({IDCANCEL, Path("other.pc2"), {}});
    PointCache* held = nullptr;
    auto dialog = Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QStringList before;
      for (const char* name : {"IDC_IMPORT_STATUS", "IDC_POINTS_COUNT", "IDC_START_FRAME", "IDC_SAMPLE_RATE",
                               "IDC_SAMPLES_COUNT", "IDC_EXPORT_STATUS"})
        before << FieldText(name);
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QStringList after;
      for (const char* name : {"IDC_IMPORT_STATUS", "IDC_POINTS_COUNT", "IDC_START_FRAME", "IDC_SAMPLE_RATE",
                               "IDC_SAMPLES_COUNT", "IDC_EXPORT_STATUS"})
        after << FieldText(name);
      QCOMPARE(after, before);
      QCOMPARE(MainWindow()->windowTitle(), QString::fromStdString("Ovrel [" + path + "]"));
      QVERIFY(MainControl<QPushButton>("IDC_EXPORT")->isEnabled());
      Key(MainWindow(), Qt::Key_Escape);
    });
    QCOMPARE(m_fileRequests.size(), std::size_t{2});
    QVERIFY(dialog->m_pPointCache);
    QCOMPARE(dialog->m_pPointCache->numPoints, 2u);
    (void)held;
  }

  // Loaded, then a failed import: Dropped. Export is refused with the box.
  void failureAfterSuccessDropsTheCache() {
    const std::string good = WritePc2("good.pc2", 2, 0, 1, 2, kPositions);
    const std::string bad = WritePc2("bad.pc2", 2, 0, 1, 2, kPositions, 3);
    m_fileAnswers.push_back({IDOK, good, {}});
    m_fileAnswers.push_back({IDOK, bad, {}});
    auto dialog = Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(FieldText("IDC_IMPORT_STATUS"), QStringLiteral("Failed : Wrong pc2 version"));
      QVERIFY(FieldText("IDC_POINTS_COUNT").isEmpty());
      QCOMPARE(MainWindow()->windowTitle(), QString::fromStdString("Ovrel [" + good + "]"));
      auto* exportButton = MainControl<QPushButton>("IDC_EXPORT");
      QVERIFY(exportButton->isEnabled());
      Click(exportButton);
      QCOMPARE(m_boxRequests.size(), std::size_t{1});
      QCOMPARE(m_boxRequests[0].text, std::string("You have to import a pc2 before !"));
      QCOMPARE(m_boxRequests[0].caption, std::string("Zodido"));
      // Type 0, MB_OK: one OK button and no icon.
      QCOMPARE(m_boxRequests[0].buttons, QStringList{QStringLiteral("OK")});
      QCOMPARE(m_boxRequests[0].icon, QMessageBox::NoIcon);
      QCOMPARE(m_boxRequests[0].owner, static_cast<QWidget*>(MainWindow()));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Nothing done"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    QVERIFY(!dialog->m_pPointCache);
    // No export file dialog was shown: only the two import dialogs.
    QCOMPARE(m_fileRequests.size(), std::size_t{2});
  }

  // The second import replaces the first cache; the export status stays.
  void secondImportReplacesTheFirst() {
    const std::string first = WritePc2("first.pc2", 2, 0, 1, 2, kPositions);
    const std::string second = WritePc2("second.pc2", 1, 5, 25, 1, {1, 2, 3});
    m_fileAnswers.push_back({IDOK, first, {}});
    m_fileAnswers.push_back({IDOK, Path("first.mdd"), {}});
    m_fileAnswers.push_back({IDOK, second, {}});
    auto dialog = Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Ok!"));
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(MainWindow()->windowTitle(), QString::fromStdString("Ovrel [" + second + "]"));
      QCOMPARE(QStringList({FieldText("IDC_POINTS_COUNT"), FieldText("IDC_START_FRAME"),
                            FieldText("IDC_SAMPLE_RATE"), FieldText("IDC_SAMPLES_COUNT")}),
               QStringList({"1", "5.000000", "25.000000", "1"}));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Ok!"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    QVERIFY(dialog->m_pPointCache);
    QCOMPARE(dialog->m_pPointCache->numPoints, 1u);
    QCOMPARE(dialog->m_pPointCache->sampleRate, 25.0f);
  }

  // The second import releases the first cache before it reads its file:
  // the second file is a FIFO, and while the reader waits on it the heap
  // no longer holds the first cache's 4.8 MB of positions.
  void firstCacheReleasedBeforeSecondRead() {
    constexpr std::uint32_t kPoints = 400000;
    constexpr std::size_t kBlock = std::size_t{kPoints} * 12;
    const std::string first = WritePc2("big.pc2", kPoints, 0, 1, 1, std::vector<float>(kPoints * 3, 1.5f));
    const std::string fifo = Path("fifo.pc2");
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<unsigned char> second = Pc2Bytes(1, 0, 1, 1, {1, 2, 3});
    std::size_t beforeSecond = 0;
    std::size_t whileReading = 0;
    std::thread writer;
    m_fileAnswers.push_back({IDOK, first, {}});
    m_fileAnswers.push_back({IDOK, fifo, [&] {
                               writer = std::thread([&] {
                                 // Opening blocks until the reader has opened the FIFO.
                                 const int fd = ::open(fifo.c_str(), O_WRONLY);
                                 whileReading = HeapBytesInUse();
                                 if (fd >= 0) {
                                   [[maybe_unused]] const ssize_t n = ::write(fd, second.data(), second.size());
                                   ::close(fd);
                                 }
                               });
                             }});
    auto dialog = Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(FieldText("IDC_POINTS_COUNT"), QStringLiteral("400000"));
      beforeSecond = HeapBytesInUse();
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      QCOMPARE(FieldText("IDC_IMPORT_STATUS"), QStringLiteral("Ok!"));
      QCOMPARE(FieldText("IDC_POINTS_COUNT"), QStringLiteral("1"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    if (writer.joinable()) writer.join();
    QVERIFY2(whileReading + kBlock <= beforeSecond + kBlock / 10,
             qPrintable(QStringLiteral("before %1, while reading %2").arg(beforeSecond).arg(whileReading)));
    QCOMPARE(dialog->m_pPointCache->numPoints, 1u);
  }

  // Each export uses the boxes as they are once its target has been chosen.
  void exportTwiceWithOtherBoxes() {
    const std::string source = WritePc2("walk.pc2", 2, 0, 1, 2, kPositions);
    const std::string swapped = Path("swapped.mdd");
    const std::string inverted = Path("inverted.mdd");
    m_fileAnswers.push_back({IDOK, source, {}});
    m_fileAnswers.push_back({IDOK, swapped, {}});
    // While the second target is being chosen: YZ Swap off, Invert X on.
    m_fileAnswers.push_back({IDOK, inverted, [] {
                               MainControl<QCheckBox>("IDC_YZ_SWAP")->setChecked(false);
                               MainControl<QCheckBox>("IDC_INVERT_X")->setChecked(true);
                             }});
    Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Ok!"));
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Ok!"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    QCOMPARE(ReadFile(swapped), MddBytes(2, 2, {0, 1}, {1, 3, 2, 4, 6, 5, 7, 9, 8, 10, 12, 11}));
    QCOMPARE(ReadFile(inverted), MddBytes(2, 2, {0, 1}, {-1, 2, 3, -4, 5, 6, -7, 8, 9, -10, 11, 12}));
    QCOMPARE(m_fileRequests.size(), std::size_t{3});
    // Open dialogs that take any name (flags 0x000A).
    for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
      QCOMPARE(m_fileRequests[i].acceptMode, QFileDialog::AcceptOpen);
      QCOMPARE(m_fileRequests[i].fileMode, QFileDialog::AnyFile);
      QCOMPARE(m_fileRequests[i].filters, QStringList{QStringLiteral("MDD files (*.mdd)")});
    }
  }

  // Boxes toggled with the mouse and the keyboard reach the writer.
  void exportWithBoxesClicked() {
    const std::string source = WritePc2("click.pc2", 2, 0, 1, 2, kPositions);
    const std::string target = Path("clicked.mdd");
    m_fileAnswers.push_back({IDOK, source, {}});
    m_fileAnswers.push_back({IDOK, target, {}});
    Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      Click(MainControl<QCheckBox>("IDC_INVERT_Y"));  // Y of the written file: the cache's Z
      auto* invertZ = MainControl<QCheckBox>("IDC_INVERT_Z");
      invertZ->setFocus();
      Key(MainWindow(), Qt::Key_Space);
      QVERIFY(invertZ->isChecked());
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Ok!"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    QCOMPARE(ReadFile(target), MddBytes(2, 2, {0, 1}, {1, -3, -2, 4, -6, -5, 7, -9, -8, 10, -12, -11}));
  }

  void exportTargets_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("status");
    QTest::addRow("no extension added") << "plain" << false << "Ok!";
    QTest::addRow("existing file replaced") << "old.mdd" << true << "Ok!";
    QTest::addRow("missing folder") << "no-such-dir/x.mdd" << false << "Failed : file creation problem";
  }

  void exportTargets() {
    QFETCH(QString, target);
    QFETCH(bool, existing);
    QFETCH(QString, status);
    const std::string source = WritePc2("t.pc2", 2, 0, 1, 2, kPositions);
    const std::string path = Path(target.toLatin1().constData());
    if (existing) WriteFile(path, std::vector<unsigned char>(100, 0xAB));
    m_fileAnswers.push_back({IDOK, source, {}});
    m_fileAnswers.push_back({IDOK, path, {}});
    Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), status);
      Key(MainWindow(), Qt::Key_Escape);
    });
    if (status == "Ok!") {
      QCOMPARE(ReadFile(path), MddBytes(2, 2, {0, 1}, {1, 3, 2, 4, 6, 5, 7, 9, 8, 10, 12, 11}));
      QVERIFY(!QFile::exists(QString::fromStdString(path + ".mdd")));
    } else {
      QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }
  }

  void cancelledExportKeepsStatus() {
    const std::string source = WritePc2("c.pc2", 2, 0, 1, 2, kPositions);
    m_fileAnswers.push_back({IDOK, source, {}});
    m_fileAnswers.push_back({IDOK, Path("no-such-dir/y.mdd"), {}});
    m_fileAnswers.push_back({IDCANCEL, Path("z.mdd"), {}});
    Run([&] {
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Failed : file creation problem"));
      Click(MainControl<QPushButton>("IDC_EXPORT"));
      QCOMPARE(FieldText("IDC_EXPORT_STATUS"), QStringLiteral("Failed : file creation problem"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    QCOMPARE(m_fileRequests.size(), std::size_t{3});
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("z.mdd"))));
  }

  // Every way to quit posts the quit request and ends the modal run; the
  // cache stays with the dialog object.
  void quitWays_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("loaded");
    for (bool loaded : {false, true}) {
      const char* suffix = loaded ? ", cache held" : "";
      QTest::addRow("Enter on a check box%s", suffix) << "enter-checkbox" << loaded;
      QTest::addRow("Enter on a read-only field%s", suffix) << "enter-field" << loaded;
      QTest::addRow("Escape%s", suffix) << "escape" << loaded;
      QTest::addRow("close box%s", suffix) << "close" << loaded;
      QTest::addRow("File > Exit%s", suffix) << "exit" << loaded;
    }
  }

  void quitWays() {
    QFETCH(QString, way);
    QFETCH(bool, loaded);
    if (loaded) m_fileAnswers.push_back({IDOK, WritePc2("q.pc2", 2, 0, 1, 2, kPositions), {}});
    auto dialog = Run([&] {
      QDialog* window = MainWindow();
      if (loaded) Click(MainControl<QPushButton>("IDC_IMPORT"));
      if (way == "enter-checkbox") {
        MainControl<QCheckBox>("IDC_INVERT_X")->setFocus();
        Key(window, Qt::Key_Return);
        QVERIFY(!MainControl<QCheckBox>("IDC_INVERT_X")->isChecked());
      } else if (way == "enter-field") {
        MainControl<QLineEdit>("IDC_SAMPLE_RATE")->setFocus();
        Key(window, Qt::Key_Enter);
      } else if (way == "escape") {
        Key(window, Qt::Key_Escape);
      } else if (way == "close") {
        window->windowHandle()->close();
      } else {
        QVERIFY(ClickMenu(QStringLiteral("File"), QStringLiteral("Exit")));
      }
      QVERIFY(ovrel::platform::IsQuitPending());
      // The quit request does not click Import: no file dialog.
      QCOMPARE(m_fileRequests.size(), std::size_t{loaded ? 1u : 0u});
    });
    QCOMPARE(dialog->m_pPointCache != nullptr, loaded);
  }

  // Enter on a focused push button clicks it and does not quit.
  void enterOnButtonClicksIt() {
    Run([&] {
      auto* import = MainControl<QPushButton>("IDC_IMPORT");
      import->setFocus();
      Key(MainWindow(), Qt::Key_Return);
      QCOMPARE(m_fileRequests.size(), std::size_t{1});
      QVERIFY(!ovrel::platform::IsQuitPending());
      QVERIFY(MainWindow());
      Key(MainWindow(), Qt::Key_Escape);
    });
  }

  void aboutBox_data() {
    QTest::addColumn<QString>("closeWith");
    QTest::addRow("OK button") << "ok";
    QTest::addRow("Enter") << "enter";
    QTest::addRow("Escape") << "escape";
    QTest::addRow("close box") << "close";
  }

  // Help > About shows the box modally over the main dialog, twice in a row.
  void aboutBox() {
    QFETCH(QString, closeWith);
    int shown = 0;
    // Checks the open box, then closes it the row's way (Escape after a failure).
    std::function<void()> inspect = [&] {
      QDialog* about = FindDialog("IDD_ABOUTBOX");
      QVERIFY(about);
      QVERIFY(QTest::qWaitForWindowExposed(about));
      bool checked = false;
      [&] {
        QCOMPARE(about->windowTitle(), QStringLiteral("About ovrel"));
        // Constructed without a parent, the box is owned by the running main dialog.
        QCOMPARE(about->parentWidget(), static_cast<QWidget*>(MainWindow()));
        QCOMPARE(about->findChild<QWidget*>(QStringLiteral("client"))->size(), QSize(375, 119));
        QStringList texts;
        bool icon = false;
        for (QLabel* label : about->findChildren<QLabel*>()) {
          if (!label->pixmap().isNull()) {
            icon = label->pixmap().size() == QSize(24, 24);
          } else {
            texts << label->text();
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
          }
        }
        QVERIFY(icon);
        QCOMPARE(texts.value(0), QStringLiteral("ovrel Version 1.0"));
        QCOMPARE(texts.size(), 3);
        auto* ok = about->findChild<QPushButton*>(QStringLiteral("IDOK"));
        QVERIFY(ok && ok->isDefault());
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        // The main dialog takes no input meanwhile.
        Click(MainControl<QPushButton>("IDC_IMPORT"));
        Key(MainWindow(), Qt::Key_Escape);
        QVERIFY(!ovrel::platform::IsQuitPending());
        QCOMPARE(m_fileRequests.size(), std::size_t{0});
        checked = true;
      }();
      ++shown;
      if (!checked)
        Key(about, Qt::Key_Escape);
      else if (closeWith == "ok")
        Click(about->findChild<QPushButton*>(QStringLiteral("IDOK")));
      else if (closeWith == "enter")
        Key(about, Qt::Key_Return);
      else if (closeWith == "escape")
        Key(about, Qt::Key_Escape);
      else
        about->windowHandle()->close();
    };
    Run([&] {
      for (int i = 0; i < 2; ++i) {
        QVERIFY(ClickMenu(QStringLiteral("Help"), QStringLiteral("About"), [&] { QTimer::singleShot(0, inspect); }));
        QVERIFY(!FindDialog("IDD_ABOUTBOX"));
        QVERIFY(MainWindow());
      }
      QCOMPARE(MainWindow()->windowTitle(), QStringLiteral("Ovrel"));
      Key(MainWindow(), Qt::Key_Escape);
    });
    QCOMPARE(shown, 2);
  }

  // The preview: a right click on the dialog outside its fields opens a
  // context menu whose one item, Preview, is enabled once a cache is
  // imported and shows the strip of frames that the core draws of what Export
  // would write with the ticked boxes; the controls, texts and title stay as
  // they are.
  void previewFromTheContextMenu() {
    // Six points moving along X over three samples.
    std::vector<float> positions;
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 6; ++i) {
        positions.insert(positions.end(), {float(i % 3) + 0.5f * float(k), float(i / 3), float(i) * 0.4f});
      }
    }
    const std::string source = WritePc2("moving.pc2", 6, 1, 1, 3, positions);
    m_fileAnswers.push_back({IDOK, source, {}});
    struct Shown {
      QStringList items;
      bool enabled = false;
    };
    std::vector<Shown> menus;
    std::vector<QImage> strips;
    bool choose = false;  // click Preview in the next menu
    CatchShow catcher;
    catcher.setCallback<QMenu>([&](QMenu* menu) {
      Shown shown;
      for (QAction* action : menu->actions()) shown.items << action->text();
      shown.enabled = !menu->actions().isEmpty() && menu->actions().front()->isEnabled();
      menus.push_back(shown);
      if (choose && shown.enabled) {
        QAction* preview = menu->actions().front();
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(preview).center());
      } else {
        Key(menu, Qt::Key_Escape);
      }
    });
    catcher.setCallback<QDialog>([&](QDialog* box) {
      if (box->objectName() != QLatin1String("previewBox")) return;
      QCOMPARE(box->parentWidget(), static_cast<QWidget*>(MainWindow()));
      QCOMPARE(box->windowTitle(), QStringLiteral("Preview"));
      auto* picture = box->findChild<QLabel*>(QStringLiteral("previewImage"));
      QVERIFY(picture);
      strips.push_back(picture->pixmap().toImage().convertToFormat(QImage::Format_RGB888));
      Key(box, Qt::Key_Escape);
    });
    // A right click in the dialog's margin, below the MDD group.
    const auto rightClick = [] {
      QDialog* window = MainWindow();
      auto* client = window->findChild<QWidget*>(QStringLiteral("client"));
      const QPoint at = WindowPos(client, QPoint(client->width() / 2, client->height() - 3));
      QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    };
    Run([&] {
      rightClick();
      Click(MainControl<QPushButton>("IDC_IMPORT"));
      choose = true;
      rightClick();
      Click(MainControl<QCheckBox>("IDC_INVERT_X"));
      rightClick();
      QCOMPARE(MainWindow()->windowTitle(), QString::fromStdString("Ovrel [" + source + "]"));
      QCOMPARE(FieldText("IDC_IMPORT_STATUS"), QStringLiteral("Ok!"));
      QVERIFY(FieldText("IDC_EXPORT_STATUS").isEmpty());
      Key(MainWindow(), Qt::Key_Escape);
    });
    QCOMPARE(menus.size(), std::size_t{3});
    for (const Shown& shown : menus) QCOMPARE(shown.items, QStringList{QStringLiteral("Preview")});
    QVERIFY(!menus[0].enabled);  // nothing imported yet
    QVERIFY(menus[1].enabled);
    QCOMPARE(strips.size(), std::size_t{2});
    // What the core draws of the MDD that Export would write: YZ Swap, then also Invert X.
    for (int i = 0; i < 2; ++i) {
      const ovrel::AxisPermutation axes = ovrel::AxisPermutation::FromOptions(true, i == 1, false, false);
      ovrel::PreviewInput input;
      input.numPoints = 6;
      input.numSamples = 3;
      input.timing = {1.0f, 1.0f};
      input.space = ovrel::AxisSpace::kYUpLeft;
      input.read = [&](std::uint32_t k, float* xyz) {
        for (std::size_t p = 0; p < 6; ++p) axes.Apply(&positions[(k * 6 + p) * 3], xyz + p * 3);
        return ovrel::Status();
      };
      ovrel::PreviewImage expected;
      QVERIFY(ovrel::RenderPreviewStrip(input, expected).ok());
      const QImage& shown = strips[std::size_t(i)];
      QCOMPARE(shown.width(), int(expected.width));
      QCOMPARE(shown.height(), int(expected.height));
      for (int y = 0; y < shown.height(); ++y) {
        QVERIFY(std::equal(expected.rgb.begin() + std::ptrdiff_t(y) * shown.width() * 3,
                           expected.rgb.begin() + std::ptrdiff_t(y + 1) * shown.width() * 3, shown.constScanLine(y)));
      }
    }
    QVERIFY(strips[0] != strips[1]);  // mirrored by Invert X
  }

  // Command 57664 (ID_APP_ABOUT) reaches the application object, directly or
  // passed on by a dialog that has no handler for it, and opens the About box;
  // the application object handles no other command.
  void appAboutCommand() {
    int shown = 0;
    const auto closeAbout = [&shown] {
      if (QDialog* about = FindDialog("IDD_ABOUTBOX")) {
        ++shown;
        Key(about, Qt::Key_Escape);
      }
    };
    QTimer::singleShot(0, closeAbout);
    QVERIFY(theApp.OnCmdMsg(ID_APP_ABOUT));
    QCOMPARE(shown, 1);
    QTimer::singleShot(0, closeAbout);
    CAboutDlg box;
    QVERIFY(box.OnCmdMsg(ID_APP_ABOUT));
    QCOMPARE(shown, 2);
    QVERIFY(!theApp.OnCmdMsg(ID_FILE_EXIT));
    QVERIFY(!theApp.OnCmdMsg(ID_HELP_ABOUT));
  }
};

QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
