#include "ovrel_app.h"

#include <csignal>

#include "about_dlg.h"
#include "main_dialog.h"
#include "ovrel/output_file.h"
#include "resource.h"

CovrelApp theApp;

CovrelApp::CovrelApp() : CWinApp(nullptr), m_pMainDialog(nullptr) {
  // Every window and box of the program reads its texts and layouts from here.
  AfxSetResourceHandle(ovrel::res::Module());
}

CovrelApp::~CovrelApp() { delete m_pMainDialog; }

BOOL CovrelApp::InitInstance() {
  // Stopped by SIGTERM, SIGHUP or SIGINT (a logout, kill, Ctrl-C) during an
  // export, the program leaves no temporary file; a file-size limit is a
  // failed export, not the end of the program.
  ovrel::RemoveTemporariesOnSignals();
  std::signal(SIGXFSZ, SIG_IGN);

  // Qt's widgets need no common-controls initialisation.
  CWinApp::InitInstance();

  if (!AfxOleInit()) {
    AfxMessageBox(IDP_OLE_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
    return FALSE;
  }
  // Qt hosts every control without a control container.
  SetRegistryKey("Local AppWizard-Generated Applications");
  LoadStdProfileSettings(4);

  CMainDialog* dialog = new CMainDialog;
  m_pMainDialog = dialog;
  return TRUE;
}

const ovrel::platform::MessageMap* CovrelApp::GetMessageMap() const {
  using ovrel::platform::Command;
  static const ovrel::platform::CommandEntry entries[] = {{ID_APP_ABOUT, Command(&CovrelApp::OnAppAbout)}};
  static const ovrel::platform::MessageMap map{nullptr, entries};
  return &map;
}

void CovrelApp::OnAppAbout() {
  CAboutDlg aboutDlg;
  aboutDlg.DoModal();
}
