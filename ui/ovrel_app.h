// The application: prepares the platform, runs the converter window, and at
// process exit releases the window object and the cache it still holds.
#pragma once

#include "afxwin.h"

class CMainDialog;

class CovrelApp : public CWinApp {
 public:
  // Hands the program's resources to the window layer.
  CovrelApp();
  // Deletes the main dialog object, if any; runs at static destruction.
  ~CovrelApp() override;

  // FALSE (after a message box) when OLE cannot start; otherwise TRUE once the
  // main dialog has been run and closed.
  BOOL InitInstance() override;
  // ID_APP_ABOUT: OnAppAbout.
  const ovrel::platform::MessageMap* GetMessageMap() const override;

  // Shows a fresh About box modally (Help > About of the main dialog).
  void OnAppAbout();

  // The main dialog object from the end of its modal run until process exit.
  CMainDialog* m_pMainDialog;
};

extern CovrelApp theApp;
