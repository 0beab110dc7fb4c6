// Seams for tests: they stand in for the user at the file dialogs and
// message boxes, make OLE start-up fail, and run code once the toolkit's
// application object exists. Without a hook the real dialogs are shown.
#pragma once

#include <functional>
#include <string>

#include "win_types.h"

class CWnd;

namespace ovrel::platform {

// What a CFileDialog was asked to show.
struct FileDialogRequest {
  bool openKind = true;          // TRUE: an open dialog; FALSE: a save dialog
  bool hasDefaultExtension = false;
  std::string defaultExtension;
  bool hasFileName = false;
  std::string fileName;
  DWORD flags = 0;
  bool hasFilter = false;
  std::string filter;            // "label|pattern|...||"
  CWnd* owner = nullptr;
};

// Returns IDOK after storing the chosen full path in `path`, or IDCANCEL.
using FileDialogHook = std::function<int(const FileDialogRequest& request, std::string& path)>;

// What a message box was asked to show.
struct MessageBoxRequest {
  std::string text;
  std::string caption;
  UINT type = MB_OK;
  CWnd* owner = nullptr;         // nullptr for a box of the application
};

// Returns the button that closed the box (IDOK).
using MessageBoxHook = std::function<int(const MessageBoxRequest& request)>;

// Empty functions remove the hook.
void SetFileDialogHook(FileDialogHook hook);
void SetMessageBoxHook(MessageBoxHook hook);
// Makes AfxOleInit report failure.
void SetOleInitFails(bool fails);
// Runs right after AfxWinMain has created the toolkit's application object,
// before InitInstance.
void SetStartupHook(std::function<void()> hook);

// Used by the platform itself.
const FileDialogHook& GetFileDialogHook();
const MessageBoxHook& GetMessageBoxHook();
bool OleInitFails();
const std::function<void()>& GetStartupHook();

}  // namespace ovrel::platform
