// Shared inside the window layer: the owner of boxes and dialogs that name
// none, and the one way a message box is shown.
#pragma once

#include "win_types.h"

class CWnd;
class QWidget;

namespace ovrel::platform {

// The window of the innermost modal run of a CDialog, or nullptr.
QWidget* DefaultOwner();

// Shows a modal message box (through the test hook when one is set);
// `owner` may be null. Returns IDOK.
int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT type);

}  // namespace ovrel::platform
