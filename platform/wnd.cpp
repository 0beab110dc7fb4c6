#include "wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "dialog_window.h"
#include "message_loop.h"
#include "owner.h"
#include "test_hooks.h"

namespace ovrel::platform {
namespace {

QString FromNarrow(const char* text) { return QString::fromLocal8Bit(text ? text : ""); }

// The windows of the modal runs in progress, innermost last.
std::vector<QWidget*>& RunningDialogs() {
  static std::vector<QWidget*> dialogs;
  return dialogs;
}

}  // namespace

QWidget* DefaultOwner() { return RunningDialogs().empty() ? nullptr : RunningDialogs().back(); }

int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT type) {
  if (const MessageBoxHook& hook = GetMessageBoxHook()) {
    MessageBoxRequest request;
    request.text = text ? text : "";
    request.caption = caption ? caption : "";
    request.type = type;
    request.owner = owner;
    return hook(request);
  }
  QWidget* parent = owner && owner->GetSafeWidget() ? owner->GetSafeWidget() : DefaultOwner();
  // MB_OK: one OK button and no icon.
  QMessageBox box(QMessageBox::NoIcon, FromNarrow(caption), FromNarrow(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return IDOK;
}

}  // namespace ovrel::platform

HICON LoadIcon(UINT nIDResource) { return ovrel::platform::FindIconResource(nIDResource); }

CWnd::~CWnd() = default;

CWnd* CWnd::GetDlgItem(int nID) const {
  for (const auto& control : m_controls)
    if (control->m_nID == nID) return control.get();
  return nullptr;
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
  if (!m_pWidget) return FALSE;
  const BOOL wasDisabled = m_pWidget->isEnabled() ? FALSE : TRUE;
  m_pWidget->setEnabled(bEnable != FALSE);
  return wasDisabled;
}

void CWnd::SetWindowText(LPCSTR lpszString) {
  if (!m_pWidget) return;
  const QString text = ovrel::platform::FromNarrow(lpszString);
  if (m_pWidget->isWindow())
    m_pWidget->setWindowTitle(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(m_pWidget)) {
    edit->setText(text);
    edit->setCursorPosition(0);  // a new text shows from its start
  } else if (auto* button = qobject_cast<QAbstractButton*>(m_pWidget))
    button->setText(text);
  else if (auto* label = qobject_cast<QLabel*>(m_pWidget))
    label->setText(text);
  else if (auto* box = qobject_cast<QGroupBox*>(m_pWidget))
    box->setTitle(text);
}

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
  if (CWnd* item = GetDlgItem(nID)) item->SetWindowText(lpszString);
}

void CWnd::CheckDlgButton(int nID, UINT nCheck) {
  if (CWnd* item = GetDlgItem(nID))
    if (auto* box = qobject_cast<QCheckBox*>(item->m_pWidget)) box->setChecked(nCheck == BST_CHECKED);
}

UINT CWnd::IsDlgButtonChecked(int nID) const {
  if (CWnd* item = GetDlgItem(nID))
    if (auto* box = qobject_cast<QCheckBox*>(item->m_pWidget)) return box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
  return BST_UNCHECKED;
}

void CWnd::UpdateWindow() {
  if (m_pWidget && m_pWidget->isVisible()) m_pWidget->repaint();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL /*bBigIcon*/) {
  const HICON previous = m_hIcon;
  m_hIcon = hIcon;
  if (m_pWidget) m_pWidget->setWindowIcon(hIcon ? QIcon(QString::fromLatin1(hIcon->path)) : QIcon());
  return previous;
}

void CWnd::SetToolTipText(LPCSTR lpszText) {
  if (m_pWidget) m_pWidget->setToolTip(ovrel::platform::FromNarrow(lpszText));
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  return ovrel::platform::ShowMessageBox(this, lpszText, lpszCaption ? lpszCaption : "Error", nType);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

const ovrel::platform::MessageMap* CDialog::GetThisMessageMap() {
  using ovrel::platform::Command;
  static const ovrel::platform::CommandEntry entries[] = {
      {IDOK, Command(&CDialog::OnOK)},
      {IDCANCEL, Command(&CDialog::OnCancel)},
  };
  static const ovrel::platform::MessageMap map{CCmdTarget::GetThisMessageMap(), entries};
  return &map;
}

const ovrel::platform::MessageMap* CDialog::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CDialog::OnInitDialog() { return TRUE; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  if (m_pLoop) m_pLoop->End();
}

void CDialog::DispatchCommand(UINT nID) noexcept {
  try {
    OnCmdMsg(nID);
  } catch (...) {
    // The toolkit's event loop must not see it: end the run, rethrow in DoModal.
    if (!m_pendingException) m_pendingException = std::current_exception();
    if (m_pLoop) m_pLoop->End();
  }
}

int CDialog::DoModal() {
  using namespace ovrel::platform;
  const DialogTemplate* dialogTemplate = FindDialogResource(m_nIDTemplate);
  if (!dialogTemplate || !QApplication::instance()) return -1;
  QWidget* parent = m_pParentWnd && m_pParentWnd->GetSafeWidget() ? m_pParentWnd->GetSafeWidget() : DefaultOwner();

  ModalLoop loop;
  auto window = std::make_unique<DialogWindow>(this, *dialogTemplate, parent);
  m_pWidget = window.get();
  m_pLoop = &loop;
  m_nModalResult = -1;
  m_pendingException = nullptr;
  for (const auto& control : window->Controls())
    if (control.id != IDC_STATIC) m_controls.push_back(std::make_unique<CWnd>(control.widget, control.id));
  RunningDialogs().push_back(window.get());

  bool quit = false;
  try {
    const BOOL focus = OnInitDialog();
    if (!m_pendingException) {
      QWidget* first = focus ? window->FirstTabStop() : nullptr;
      if (first) first->setFocus(Qt::TabFocusReason);
      window->show();
      window->activateWindow();
      if (first) first->setFocus(Qt::TabFocusReason);
      quit = loop.Run();
    }
  } catch (...) {
    if (!m_pendingException) m_pendingException = std::current_exception();
  }

  RunningDialogs().pop_back();
  window->hide();
  m_controls.clear();
  m_pWidget = nullptr;
  m_pLoop = nullptr;
  window.reset();

  if (m_pendingException) {
    std::exception_ptr pending = m_pendingException;
    m_pendingException = nullptr;
    if (quit) PostQuitMessage(0);
    std::rethrow_exception(pending);
  }
  if (quit) {
    // The quit request also belongs to the loops outside this one.
    PostQuitMessage(0);
    return -1;
  }
  return m_nModalResult;
}

CWaitCursor::CWaitCursor() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::restoreOverrideCursor();
}
