// The About box: the icon, the version, who made it and where to report
// problems. OK, Enter, Escape and the close box end it.
#pragma once

#include "wnd.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override;

  const ovrel::platform::MessageMap* GetMessageMap() const override;
};
