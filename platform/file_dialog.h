// The open-file dialog role on Qt's own QFileDialog (not the desktop's native
// one): open kind only, no default extension or initial file name. Filters are
// "label|pattern|label|pattern||", patterns may list several globs separated by ';'.
//
// Flags: OFN_FILEMUSTEXIST accepts only existing files, which lie in existing
// folders (OFN_PATHMUSTEXIST comes only with it); without it any name is
// accepted, also one in a missing folder, and no extension is added. An open
// dialog never asks about an existing file (OFN_OVERWRITEPROMPT) and never
// changes the current directory (OFN_NOCHANGEDIR holds always). Qt's dialog
// has no read-only check box.
#pragma once

#include <cstddef>
#include <string>

#include "afxwin.h"

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x0002;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x0008;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x0800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

class CFileDialog {
 public:
  // bOpenFileDialog: TRUE (an open dialog is shown either way). Without a
  // parent window the innermost modal dialog owns it.
  CFileDialog(BOOL bOpenFileDialog, std::nullptr_t lpszDefExt, std::nullptr_t lpszFileName, DWORD dwFlags,
              const char* lpszFilter, CWnd* pParentWnd);

  // IDOK when the user chose a file, IDCANCEL otherwise.
  int DoModal();
  // The chosen file's full path in the system's code page: folder and name.
  const std::string& GetPathName() const { return m_path; }

 private:
  DWORD m_flags;
  std::string m_filter;
  CWnd* m_pParentWnd;
  std::string m_path;
};
