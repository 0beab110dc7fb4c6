#include "main_dialog.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

#include "file_dialog.h"
#include "ovrel/convert.h"
#include "ovrel/mdd.h"
#include "ovrel/output_file.h"
#include "ovrel/pc2.h"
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
  SetIcon(LoadIcon(IDI_MAIN_ICON), FALSE);
  CheckDlgButton(IDC_YZ_SWAP, BST_CHECKED);
  GetDlgItem(IDC_EXPORT)->EnableWindow(FALSE);
  UpdateWindow();
  return TRUE;
}

void CMainDialog::OnOK() { PostQuitMessage(0); }

void CMainDialog::OnCancel() { PostQuitMessage(0); }

void CMainDialog::OnFileExit() { PostQuitMessage(0); }

void CMainDialog::OnHelpAbout() { theApp.OnAppAbout(); }

void CMainDialog::OnImport() {
  CFileDialog dialog(TRUE, nullptr, nullptr, kImportFlags, "PC2 files (*.pc2)|*.pc2||", this);
  if (dialog.DoModal() != IDOK) return;
  const CString path = dialog.GetPathName();

  // The held cache goes before the fresh record is made.
  m_pPointCache.reset();
  m_pPointCache.reset(new (std::nothrow) PointCache);
  ovrel::Status status(ovrel::StatusCode::kOutOfMemory);
  if (m_pPointCache) {
    // The window stays painted and can be quit while the file is read (a
    // FIFO with no writer may never deliver); other input waits.
    CWaitCursor wait;
    ovrel::platform::RunWhileBusy([&] { status = ovrel::ReadPc2(path, *m_pPointCache); },
                                  &ovrel::RemoveTemporariesNow);
  }

  CWnd* importStatus = GetDlgItem(IDC_IMPORT_STATUS);
  if (status.ok()) {
    SetWindowText("Ovrel [" + path + "]");
    SetDlgItemText(IDC_IMPORT_STATUS, "Ok!");
    importStatus->SetToolTipText("");
    CString text;
    // Counts are unsigned 32-bit: "%u", so 4294967295 is not shown as -1.
    text.Format("%u", static_cast<unsigned>(m_pPointCache->numPoints));
    SetDlgItemText(IDC_POINTS_COUNT, text);
    text.Format("%f", static_cast<double>(m_pPointCache->startFrame));
    SetDlgItemText(IDC_START_FRAME, text);
    text.Format("%f", static_cast<double>(m_pPointCache->sampleRate));
    SetDlgItemText(IDC_SAMPLE_RATE, text);
    text.Format("%u", static_cast<unsigned>(m_pPointCache->numSamples));
    SetDlgItemText(IDC_SAMPLES_COUNT, text);
    GetDlgItem(IDC_EXPORT)->EnableWindow(TRUE);
  } else {
    // One status text for every cause; the tooltip names the cause.
    SetDlgItemText(IDC_IMPORT_STATUS, "Failed : Wrong pc2 version");
    importStatus->SetToolTipText(CString(status.Summary()));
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
  const CString path = dialog.GetPathName();

  const bool swapYZ = IsDlgButtonChecked(IDC_YZ_SWAP) != 0;
  const bool invertX = IsDlgButtonChecked(IDC_INVERT_X) != 0;
  const bool invertY = IsDlgButtonChecked(IDC_INVERT_Y) != 0;
  const bool invertZ = IsDlgButtonChecked(IDC_INVERT_Z) != 0;
  ovrel::Status status;
  {
    // As for the import; quitting meanwhile leaves no new file behind.
    CWaitCursor wait;
    const ovrel::AxisPermutation axes = ovrel::AxisPermutation::FromOptions(swapYZ, invertX, invertY, invertZ);
    ovrel::platform::RunWhileBusy([&] { status = ovrel::WriteMdd(path, *m_pPointCache, axes); },
                                  &ovrel::RemoveTemporariesNow);
  }
  SetDlgItemText(IDC_EXPORT_STATUS, status.ok() ? "Ok!" : "Failed : file creation problem");
  GetDlgItem(IDC_EXPORT_STATUS)->SetToolTipText(CString(ExportReason(status, path)));
}
