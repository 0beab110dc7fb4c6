// The open-file dialog role on Qt's own QFileDialog: the open kind only, with
// neither default extension nor initial file name. Filters are "label|pattern|...||",
// a pattern may list globs separated by ';'. OFN_FILEMUSTEXIST accepts only
// existing files (and so existing folders: OFN_PATHMUSTEXIST comes only with
// it); without it any name is accepted, also in a missing folder, with no
// extension added. An open dialog never asks about an existing file
// (OFN_OVERWRITEPROMPT), never changes the current directory (OFN_NOCHANGEDIR)
// and, in Qt, has no read-only check box.
#pragma once

#include <cstddef>
#include <string>

#include "afxwin.h"

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x0002, OFN_NOCHANGEDIR = 0x0008, OFN_PATHMUSTEXIST = 0x0800,
                       OFN_FILEMUSTEXIST = 0x1000;

class CFileDialog {
 public:
  // Without a parent window the innermost modal dialog owns it.
  CFileDialog(BOOL bOpenFileDialog, std::nullptr_t lpszDefExt, std::nullptr_t lpszFileName, DWORD dwFlags,
              const char* lpszFilter, CWnd* pParentWnd);
  int DoModal();  // IDOK when the user chose a file, else IDCANCEL
  // The chosen file's full path (folder and name) in the system's code page.
  const std::string& GetPathName() const { return m_path; }

 private:
  DWORD m_flags;
  std::string m_filter;
  CWnd* m_pParentWnd;
  std::string m_path;
};
