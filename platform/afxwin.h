// The class-library roles the window is written in (command maps, CWnd,
// CDialog, CWinApp, the quit request, the busy wait), carried out by Qt:
// QDialog::exec()/done(), QCoreApplication::exit(), QEventLoop.
//
// A quit request is QCoreApplication::exit(code) plus one pending flag. exit()
// ends every running loop, the innermost modal run and each one around it,
// and a loop started afterwards returns at once (quit() acts only inside
// QApplication::exec()). The flag keeps the request, with code 0 once a modal
// run has met it, until the message loop ends on it.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "templates.h"

using BOOL = int;
inline constexpr BOOL FALSE = 0, TRUE = 1;
inline constexpr UINT MB_OK = 0x0000;  // one OK button, no icon

class CCmdTarget;

namespace ovrel::platform {

// A class's command table, chained to its base class's (nullptr ends the chain).
using CommandHandler = void (CCmdTarget::*)();
struct CommandEntry { UINT id; CommandHandler handler; };
struct MessageMap { const MessageMap* base; std::span<const CommandEntry> entries; };
template <class T>
constexpr CommandHandler Command(void (T::*handler)()) { return static_cast<CommandHandler>(handler); }

// printf in the "C" locale, whatever LC_NUMERIC says; throws std::bad_alloc.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool IsQuitPending() noexcept;  // from PostQuitMessage until the message loop ends on it
// QApplication::exec(): ends at once on a pending quit request, else on the
// next; returns its code and clears the request.
int RunMessageLoop();
// QDialog::exec(), then throws again what an event handler threw meanwhile:
// AfxWinMain's QApplication keeps it, as it must not cross Qt, and ends every loop.
int ExecModal(QDialog& dialog);

// Runs `work` on a thread of its own while this thread serves the windows with
// the wait cursor: they stay painted, Escape and the close box still quit,
// other mouse and key input is held back. What `work` throws is thrown again
// here. A quit request meanwhile ends the process at once with its code,
// without waiting for `work` (a FIFO may block it for ever); `beforeQuit` runs
// first and must not wait either. Without a QApplication or a thread, `work` runs here.
void RunWhileBusy(const std::function<void()>& work, void (*beforeQuit)() = nullptr);

// OLE cannot fail to start under Qt: while set, AfxOleInit reports failure,
// so that a test can take that path.
void SimulateOleInitFailure(bool fails);

}  // namespace ovrel::platform

void PostQuitMessage(int nExitCode);

class CObject {
 public:
  virtual ~CObject() = default;
};
class CCmdTarget : public CObject {
 public:
  virtual const ovrel::platform::MessageMap* GetMessageMap() const { return nullptr; }
  // Runs the handler of command `nID`, most derived table first; FALSE when none has one.
  virtual BOOL OnCmdMsg(UINT nID);
};

QIcon LoadIcon(UINT nIDResource);  // null when there is no such icon

// A window and its controls, none of them owned; the handle turns null when the window goes.
class CWnd : public CCmdTarget {
 public:
  QWidget* GetSafeHwnd() const { return m_hWnd; }
  // The control with identifier `nID` as a T while the window exists, else nullptr.
  template <class T = QWidget>
  T* GetDlgItem(int nID) const { return m_hWnd ? qobject_cast<T*>(m_controls.value(nID)) : nullptr; }
  void SetDlgItemText(int nID, const char* text);  // an edit field's text, shown from its start
  // A modal box of type MB_OK, owned by this window or else the innermost modal dialog; returns IDOK.
  int MessageBox(const char* text, const char* caption, UINT nType);

 protected:
  QPointer<QWidget> m_hWnd;
  QHash<int, QWidget*> m_controls;
};

class CDialog : public CWnd {
 public:
  // Without a parent the innermost running modal dialog owns the window.
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  // Builds the window from the template, calls OnInitDialog, shows the window
  // and runs it modally. Returns the value given to EndDialog, or -1 when a
  // quit request ended the run (it stays pending, with code 0).
  virtual int DoModal();
  void EndDialog(int nResult);
  const ovrel::platform::MessageMap* GetMessageMap() const override;
  static const ovrel::platform::MessageMap* GetThisMessageMap();
  // A command that no table of the dialog handles goes to the application object.
  BOOL OnCmdMsg(UINT nID) override;

 protected:
  virtual BOOL OnInitDialog();  // before the window shows; TRUE: focus on the first tab stop
  virtual void OnOK();          // IDOK: Enter outside a push button, an IDOK button
  virtual void OnCancel();      // IDCANCEL: Escape, the close box

 private:
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

// The program's one application object, of static storage. AfxWinMain makes
// the QApplication, calls InitInstance and, on TRUE, Run; the QApplication
// is gone when AfxWinMain returns.
class CWinApp : public CCmdTarget {
 public:
  // Without a name it takes string AFX_IDS_APP_TITLE; the name must outlive the object.
  explicit CWinApp(const char* lpszAppName);
  ~CWinApp() override;
  virtual BOOL InitInstance();
  virtual int Run();           // the message loop, then ExitInstance
  virtual int ExitInstance();  // the quit request's code; 1 when no loop ran
  // Settings of organisation `lpszRegistryKey`, application m_pszAppName.
  void SetRegistryKey(const char* lpszRegistryKey);
  // Reads the recent-file list of `nMaxMRU` entries; writes nothing.
  void LoadStdProfileSettings(UINT nMaxMRU);
  const std::vector<std::string>& RecentFileList() const noexcept { return m_recentFiles; }

  const char* m_pszAppName = nullptr;  // caption of its message boxes

 private:
  int m_nQuitCode = 1;
  bool m_bRegistryKeySet = false;
  std::vector<std::string> m_recentFiles;
};

CWinApp* AfxGetApp();
// Returns the exit code. Only the program's name reaches Qt: no argument applies.
int AfxWinMain(int argc, char* argv[]);
BOOL AfxOleInit();
// A box of type MB_OK with string `nIDPrompt`, captioned with the application's name.
int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp);
