// The application object and the process's start-up.
//
// The program defines exactly one object of a CWinApp subclass with static
// storage. AfxWinMain (called by main) creates the toolkit's application
// object, gives the program's object its name, calls InitInstance and, when
// that returns TRUE, runs the thread's message loop until a quit request; the
// exit processing (ExitInstance) then gives the process's exit code. The
// toolkit's application object is gone when AfxWinMain returns, before the
// program's object is destroyed at static destruction.
#pragma once

#include <string>
#include <vector>

#include "cmd_target.h"
#include "cstring.h"
#include "win_types.h"

// The common-controls initialisation record.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

// Prepares the standard controls; the toolkit needs nothing, so it only
// checks the record. TRUE when the record's size is right.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// The parsed command line: the first argument that is not a switch ("-...")
// is a file to open; switches are recorded and change nothing.
class CCommandLineInfo : public CObject {
 public:
  enum ShellCommand { FileNew, FileOpen, FileNothing };

  CCommandLineInfo() = default;
  ~CCommandLineInfo() override = default;

  // One argument; bFlag when it is a switch (given without its "-").
  virtual void ParseParam(const char* pszParam, BOOL bFlag, BOOL bLast);

  ShellCommand m_nShellCommand = FileNew;
  CString m_strFileName;
  std::vector<std::string> m_switches;
};

class CWinThread : public CCmdTarget {
 public:
  // Runs the message loop until a quit request, then the exit processing.
  virtual int Run();
  // The exit code: the code of the quit request that ended the message loop;
  // 1 when no message loop ran (start-up was refused).
  virtual int ExitInstance();

 protected:
  int m_nQuitCode = 1;
};

class CWinApp : public CWinThread {
 public:
  // Without a name the application takes it from string AFX_IDS_APP_TITLE.
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();

  const ovrel::platform::MessageMap* GetMessageMap() const override;
  static const ovrel::platform::MessageMap* GetThisMessageMap();

  // The application's name: caption of its message boxes and the name of its
  // part of the settings.
  const char* m_pszAppName = nullptr;
  // The organisation under which the settings are kept; null before SetRegistryKey.
  const char* m_pszRegistryKey = nullptr;

  // Names the settings: organisation `lpszRegistryKey`, application m_pszAppName.
  void SetRegistryKey(LPCSTR lpszRegistryKey);
  // Reads the standard settings: a recent-file list of `nMaxMRU` entries and
  // the preview page count. Writes nothing, so no settings file appears.
  void LoadStdProfileSettings(UINT nMaxMRU = 4);
  // Parses the arguments that AfxWinMain received, program name excluded.
  void ParseCommandLine(CCommandLineInfo& rCmdInfo);

  // Start-up state for AfxWinMain.
  void SetCommandLine(int argc, char* argv[]);
  const std::vector<std::string>& RecentFileList() const noexcept { return m_recentFiles; }

 private:
  std::vector<std::string> m_arguments;
  std::string m_appName;
  std::string m_registryKey;
  std::vector<std::string> m_recentFiles;
  int m_nNumPreviewPages = 0;
};

// The program's one application object, or nullptr.
CWinApp* AfxGetApp();

// The process's start-up, message loop and exit processing; returns the exit
// code. The toolkit sees only the program name: every argument goes to
// ParseCommandLine, so none of the toolkit's own options applies.
int AfxWinMain(int argc, char* argv[]);

// TRUE when OLE is ready (always, unless a test makes it fail).
BOOL AfxOleInit();
// Enables hosting of controls; nothing to do with this toolkit.
void AfxEnableControlContainer(void* pCreator = nullptr);
// A message box of the application with string resource `nIDPrompt` as text
// and the application's name as caption. There is no help system, so
// `nIDHelp` is not used. Returns IDOK.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));
