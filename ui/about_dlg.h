// The About box: the icon, the version, who made it and where to report
// problems. OK, Enter, Escape and the close box end it.
#pragma once

#include "afxwin.h"

class CAboutDlg : public CDialog {
 public:
  // A dialog on IDD_ABOUTBOX with no parent: the running dialog owns it.
  CAboutDlg();
};
