#include "main_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

#include "file_dialog.h"
#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
#include "ovrel/preview.h"
#include "ovrel/records.h"
#include "ovrel/request.h"
#include "ovrel_app.h"
#include "resource.h"

namespace {

constexpr DWORD kImportFlags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
constexpr DWORD kExportFlags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
static_assert(kImportFlags == 0x180A && kExportFlags == 0x000A);

constexpr int kValueFields[] = {IDC_POINTS_COUNT, IDC_START_FRAME, IDC_SAMPLE_RATE, IDC_SAMPLES_COUNT};

// The export field's tooltip: empty after a success; after a failure the
// reason, and, where writing all or nothing is what refused, what it needs.
std::string ExportReason(const ovrel::Status& status, const char* path) {
  if (status.ok()) return "";
  std::string reason = status.Summary();
  const int error = status.systemError();
  struct stat target {};
  const bool replacing = ::stat(path, &target) == 0 && S_ISREG(target.st_mode);
  if (status.code() == ovrel::StatusCode::kCreateFailed && (error == EACCES || error == EPERM || error == EROFS)) {
    reason += ": the folder takes no new file, and a file is never rewritten in place, which could leave it "
              "half written";
  } else if (replacing && (error == ENOSPC || error == EDQUOT)) {
    reason += ": a file is replaced only by a complete new one, which needs room for the old and the new "
              "file at once";
  }
  return reason;
}

}  // namespace

// An exception from the modal run leaves the constructor; m_pPointCache, a
// finished member, still releases what it holds.
CMainDialog::CMainDialog() : CDialog(IDD_MAIN_DIALOG, nullptr) { DoModal(); }

CMainDialog::~CMainDialog() = default;

const ovrel::platform::MessageMap* CMainDialog::GetMessageMap() const {
  using ovrel::platform::Command;
  static const ovrel::platform::CommandEntry entries[] = {
      {IDC_IMPORT, Command(&CMainDialog::OnImport)},
      {IDC_EXPORT, Command(&CMainDialog::OnExport)},
      {ID_FILE_EXIT, Command(&CMainDialog::OnFileExit)},
      {ID_HELP_ABOUT, Command(&CMainDialog::OnHelpAbout)},
  };
  static const ovrel::platform::MessageMap map{CDialog::GetThisMessageMap(), entries};
  return &map;
}

BOOL CMainDialog::OnInitDialog() {
  if (!CDialog::OnInitDialog()) return FALSE;
  // Qt has one window icon, which stands for the small one.
  m_hWnd->setWindowIcon(LoadIcon(IDI_MAIN_ICON));
  GetDlgItem<QCheckBox>(IDC_YZ_SWAP)->setChecked(true);
  GetDlgItem(IDC_EXPORT)->setEnabled(false);
  // The preview is reached from the context menu only: the dialog's controls,
  // menu bar and texts stay as they are.
  m_hWnd->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(m_hWnd.data(), &QWidget::customContextMenuRequested, m_hWnd.data(),
                   [this](const QPoint& at) { OnContextMenu(at); });
  if (m_hWnd->isVisible()) m_hWnd->repaint();
  return TRUE;
}

void CMainDialog::OnOK() { PostQuitMessage(0); }

void CMainDialog::OnCancel() { PostQuitMessage(0); }

void CMainDialog::OnFileExit() { PostQuitMessage(0); }

void CMainDialog::OnHelpAbout() { theApp.OnAppAbout(); }

void CMainDialog::OnImport() {
  CFileDialog dialog(TRUE, nullptr, nullptr, kImportFlags, "PC2 files (*.pc2)|*.pc2||", this);
  if (dialog.DoModal() != IDOK) return;
  const std::string& path = dialog.GetPathName();

  // The held cache goes before the fresh record is made.
  m_pPointCache.reset();
  m_pPointCache.reset(new (std::nothrow) PointCache);
  ovrel::Status status(ovrel::StatusCode::kOutOfMemory);
  if (m_pPointCache) {
    // The window stays painted and can be quit while the file is read (a
    // FIFO with no writer may never deliver); other input waits.
    ovrel::platform::RunWhileBusy([&] { status = ovrel::ReadPc2(path.c_str(), *m_pPointCache); },
                                  &ovrel::RemoveTemporariesNow);
  }

  using ovrel::platform::FormatC;
  QWidget* importStatus = GetDlgItem(IDC_IMPORT_STATUS);
  if (status.ok()) {
    m_hWnd->setWindowTitle(QString::fromLocal8Bit("Ovrel [" + path + "]"));
    SetDlgItemText(IDC_IMPORT_STATUS, "Ok!");
    importStatus->setToolTip(QString());
    // Counts are unsigned 32-bit: "%u", so 4294967295 is not shown as -1.
    SetDlgItemText(IDC_POINTS_COUNT, FormatC("%u", static_cast<unsigned>(m_pPointCache->numPoints)).c_str());
    SetDlgItemText(IDC_START_FRAME, FormatC("%f", static_cast<double>(m_pPointCache->startFrame)).c_str());
    SetDlgItemText(IDC_SAMPLE_RATE, FormatC("%f", static_cast<double>(m_pPointCache->sampleRate)).c_str());
    SetDlgItemText(IDC_SAMPLES_COUNT, FormatC("%u", static_cast<unsigned>(m_pPointCache->numSamples)).c_str());
    GetDlgItem(IDC_EXPORT)->setEnabled(true);
  } else {
    // One status text for every cause; the tooltip names the cause.
    SetDlgItemText(IDC_IMPORT_STATUS, "Failed : Wrong pc2 version");
    importStatus->setToolTip(QString::fromLocal8Bit(status.Summary()));
    for (int field : kValueFields) SetDlgItemText(field, "");
    m_pPointCache.reset();
  }
}

void CMainDialog::OnExport() {
  if (!m_pPointCache) {
    MessageBox("You have to import a pc2 before !", "Zodido", MB_OK);
    SetDlgItemText(IDC_EXPORT_STATUS, "Nothing done");
    return;
  }
  CFileDialog dialog(TRUE, nullptr, nullptr, kExportFlags, "MDD files (*.mdd)|*.mdd||", this);
  if (dialog.DoModal() != IDOK) return;
  const std::string& path = dialog.GetPathName();

  const auto checked = [this](int id) { return GetDlgItem<QCheckBox>(id)->isChecked(); };
  const bool swapYZ = checked(IDC_YZ_SWAP);
  const bool invertX = checked(IDC_INVERT_X);
  const bool invertY = checked(IDC_INVERT_Y);
  const bool invertZ = checked(IDC_INVERT_Z);
  // As for the import; quitting meanwhile leaves no new file behind.
  ovrel::Status status;
  const ovrel::AxisPermutation axes = ovrel::AxisPermutation::FromOptions(swapYZ, invertX, invertY, invertZ);
  ovrel::platform::RunWhileBusy([&] { status = ovrel::WriteMdd(path.c_str(), *m_pPointCache, axes); },
                                &ovrel::RemoveTemporariesNow);
  SetDlgItemText(IDC_EXPORT_STATUS, status.ok() ? "Ok!" : "Failed : file creation problem");
  GetDlgItem(IDC_EXPORT_STATUS)->setToolTip(QString::fromLocal8Bit(ExportReason(status, path.c_str())));
}

void CMainDialog::OnContextMenu(const QPoint& at) {
  QMenu menu(m_hWnd);
  menu.setObjectName(QStringLiteral("previewMenu"));
  QAction* preview = menu.addAction(QStringLiteral("Preview"));
  preview->setEnabled(m_pPointCache != nullptr);
  if (menu.exec(m_hWnd->mapToGlobal(at)) == preview) OnPreview();
}

void CMainDialog::OnPreview() {
  if (!m_pPointCache) return;
  const auto checked = [this](int id) { return GetDlgItem<QCheckBox>(id)->isChecked(); };
  const ovrel::AxisPermutation axes = ovrel::AxisPermutation::FromOptions(
      checked(IDC_YZ_SWAP), checked(IDC_INVERT_X), checked(IDC_INVERT_Y), checked(IDC_INVERT_Z));
  const PointCache& cache = *m_pPointCache;
  ovrel::PreviewInput input;
  input.numPoints = cache.numPoints;
  input.numSamples = cache.numSamples;
  input.timing = {cache.startFrame, cache.sampleRate};
  input.space = ovrel::ReceivingSpace(ovrel::Request{}, ovrel::CacheFormat::kMdd);
  input.read = [&cache, axes](std::uint32_t k, float* xyz) {
    const float* sample = cache.positions + std::size_t{k} * cache.numPoints * 3;
    for (std::uint32_t i = 0; i < cache.numPoints; ++i) axes.Apply(sample + std::size_t{i} * 3, xyz + std::size_t{i} * 3);
    return ovrel::Status();
  };
  ovrel::PreviewImage image;
  ovrel::Status status;
  ovrel::platform::RunWhileBusy([&] { status = ovrel::RenderPreviewStrip(input, image); });
  QDialog box(m_hWnd);
  box.setObjectName(QStringLiteral("previewBox"));
  box.setWindowTitle(QStringLiteral("Preview"));
  auto* layout = new QVBoxLayout(&box);
  auto* picture = new QLabel(&box);
  picture->setObjectName(QStringLiteral("previewImage"));
  if (status.ok()) {
    const QImage strip(image.rgb.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                       static_cast<qsizetype>(image.width) * 3, QImage::Format_RGB888);
    picture->setPixmap(QPixmap::fromImage(strip.copy()));
  } else {
    picture->setText(QString::fromLocal8Bit(status.Summary()));
  }
  layout->addWidget(picture);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  layout->addWidget(buttons);
  ovrel::platform::ExecModal(box);
}
