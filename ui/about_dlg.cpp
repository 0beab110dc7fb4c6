#include "about_dlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

CAboutDlg::~CAboutDlg() = default;

const ovrel::platform::MessageMap* CAboutDlg::GetMessageMap() const {
  static const ovrel::platform::MessageMap map{CDialog::GetThisMessageMap(), {}};
  return &map;
}
