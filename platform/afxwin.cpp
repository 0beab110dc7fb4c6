// The class-library roles on Qt (see afxwin.h).
#include "afxwin.h"

#include <QtWidgets>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <locale.h>
#include <new>
#include <system_error>
#include <thread>

using namespace ovrel::platform;

namespace {

bool g_quitPending = false;
int g_quitCode = 0;
bool g_oleInitFails = false;
CWinApp* g_app = nullptr;
std::exception_ptr g_thrown;  // what an event handler threw, until ExecModal throws it again

// In a catch block: an exception must not cross Qt's code, so it is kept and
// every loop ends, for the innermost ExecModal to throw it again.
void KeepException() {
  if (!g_thrown) g_thrown = std::current_exception();
  QCoreApplication::exit(1);
}

// AfxWinMain's QApplication: keeps what an event handler throws.
class Toolkit final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      KeepException();
      return false;
    }
  }
};

// Holds back mouse and key input but Escape (the quit key); the close box and painting pass.
class BusyInputFilter final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride:
        return static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape;
      case QEvent::Shortcut: case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: case QEvent::Wheel: case QEvent::ContextMenu:
        return true;
      default:
        return false;
    }
  }
};

// MB_OK: one OK button and no icon.
int ShowMessageBox(QWidget* owner, const char* text, const char* caption) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text),
                  QMessageBox::Ok, owner ? owner : QApplication::activeModalWidget());
  box.setTextFormat(Qt::PlainText);
  ExecModal(box);
  return IDOK;
}

const char* FindString(UINT id) {
  const StringResource* entry = FindResource(&ResourceModule::strings, id);
  return entry ? entry->text : nullptr;
}

}  // namespace

std::string ovrel::platform::FormatC(const char* format, ...) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = uselocale(cLocale);
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  const int length = vasprintf(&text, format, args);
  va_end(args);
  uselocale(previous);
  if (length < 0) throw std::bad_alloc();
  std::string result(text, static_cast<std::size_t>(length));
  std::free(text);
  return result;
}

void PostQuitMessage(int nExitCode) {
  g_quitPending = true;
  g_quitCode = nExitCode;
  QCoreApplication::exit(nExitCode);
}
bool ovrel::platform::IsQuitPending() noexcept { return g_quitPending; }

int ovrel::platform::RunMessageLoop() {
  // QApplication::exec() forgets an exit() made before it: make the pending one again inside it.
  if (g_quitPending)
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(g_quitCode); }, Qt::QueuedConnection);
  const int code = QApplication::exec();
  g_quitPending = false;
  return code;
}

int ovrel::platform::ExecModal(QDialog& dialog) {
  const int result = dialog.exec();
  if (g_thrown) std::rethrow_exception(std::exchange(g_thrown, nullptr));
  return result;
}

void ovrel::platform::RunWhileBusy(const std::function<void()>& work, void (*beforeQuit)()) {
  if (!qApp) return work();
  QEventLoop loop;
  QObject context;            // receives the worker's "done"; a call still queued goes with it
  std::exception_ptr thrown;  // from `work`, thrown again on this thread
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        work();
      } catch (...) {
        thrown = std::current_exception();
      }
      QMetaObject::invokeMethod(&context, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    return work();
  }
  BusyInputFilter filter;
  qApp->installEventFilter(&filter);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  loop.exec();
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(&filter);
  if (g_quitPending) {
    if (beforeQuit != nullptr) beforeQuit();
    std::fflush(nullptr);
    std::_Exit(g_quitCode);
  }
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
  if (g_thrown) std::rethrow_exception(std::exchange(g_thrown, nullptr));
}

void ovrel::platform::SimulateOleInitFailure(bool fails) { g_oleInitFails = fails; }
BOOL CCmdTarget::OnCmdMsg(UINT nID) {
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base)
    for (const CommandEntry& entry : map->entries)
      if (entry.id == nID) {
        (this->*entry.handler)();
        return TRUE;
      }
  return FALSE;
}

QIcon LoadIcon(UINT nIDResource) {
  const IconResource* icon = FindResource(&ResourceModule::icons, nIDResource);
  return icon ? QIcon(QString::fromLatin1(icon->path)) : QIcon();
}

void CWnd::SetDlgItemText(int nID, const char* text) {
  if (auto* edit = GetDlgItem<QLineEdit>(nID)) {
    edit->setText(QString::fromLocal8Bit(text));
    edit->setCursorPosition(0);
  }
}

int CWnd::MessageBox(const char* text, const char* caption, UINT /*nType: MB_OK*/) {
  return ShowMessageBox(m_hWnd, text, caption);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

const MessageMap* CDialog::GetThisMessageMap() {
  static const CommandEntry entries[] = {{IDOK, Command(&CDialog::OnOK)}, {IDCANCEL, Command(&CDialog::OnCancel)}};
  static const MessageMap map{nullptr, entries};
  return &map;
}

const MessageMap* CDialog::GetMessageMap() const { return GetThisMessageMap(); }
BOOL CDialog::OnCmdMsg(UINT nID) { return CWnd::OnCmdMsg(nID) || (g_app && g_app->OnCmdMsg(nID)); }
BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
  if (auto* window = qobject_cast<QDialog*>(m_hWnd.data())) window->done(nResult);
}

int CDialog::DoModal() {
  const DialogTemplate* dialogTemplate = FindResource(&ResourceModule::dialogs, m_nIDTemplate);
  if (!dialogTemplate || !qApp) return -1;
  QWidget* owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
  DialogWindow window(*dialogTemplate, owner ? owner : QApplication::activeModalWidget(),
                      [this](int id) {
                        try {  // a command runs inside a Qt signal
                          OnCmdMsg(static_cast<UINT>(id));
                        } catch (...) {
                          KeepException();
                        }
                      });
  m_hWnd = &window;
  m_controls = window.controls();
  QWidget* first = OnInitDialog() ? window.firstTabStop() : nullptr;
  if (first) first->setFocus(Qt::TabFocusReason);
  window.show();
  window.activateWindow();
  if (first) first->setFocus(Qt::TabFocusReason);
  const int result = ExecModal(window);
  if (!g_quitPending) return result;
  g_quitCode = 0;  // as the class library passes it on
  return -1;
}

CWinApp::CWinApp(const char* lpszAppName) : m_pszAppName(lpszAppName) { g_app = this; }
CWinApp::~CWinApp() { if (g_app == this) g_app = nullptr; }
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::Run() {
  m_nQuitCode = RunMessageLoop();
  return ExitInstance();
}
int CWinApp::ExitInstance() { return m_nQuitCode; }

void CWinApp::SetRegistryKey(const char* lpszRegistryKey) {
  m_bRegistryKeySet = true;
  QCoreApplication::setOrganizationName(QString::fromLocal8Bit(lpszRegistryKey));
  QCoreApplication::setApplicationName(QString::fromLocal8Bit(m_pszAppName));
}

void CWinApp::LoadStdProfileSettings(UINT nMaxMRU) {
  m_recentFiles.clear();
  const QSettings settings;  // organisation and application as SetRegistryKey named them
  for (UINT i = 1; m_bRegistryKeySet && i <= nMaxMRU; ++i) {
    const QString value = settings.value(QStringLiteral("Recent File List/File%1").arg(i)).toString();
    if (!value.isEmpty()) m_recentFiles.push_back(value.toLocal8Bit().toStdString());
  }
}

CWinApp* AfxGetApp() { return g_app; }
int AfxWinMain(int argc, char* argv[]) {
  CWinApp* app = g_app;
  if (!app) return 1;
  // A pipe whose reader goes away is a failed export (EPIPE), not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  char fallbackName[] = "ovrel";
  char* toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
  int toolkitArgc = 1;
  Toolkit toolkit(toolkitArgc, toolkitArgv);
  if (!app->m_pszAppName) app->m_pszAppName = FindString(AFX_IDS_APP_TITLE) ? FindString(AFX_IDS_APP_TITLE) : "ovrel";
  QCoreApplication::setApplicationName(QString::fromLocal8Bit(app->m_pszAppName));
  if (const ResourceModule* module = AfxGetResourceHandle())
    QCoreApplication::setApplicationVersion(QString::fromLatin1(module->productVersion));
  try {
    return app->InitInstance() ? app->Run() : app->ExitInstance();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", app->m_pszAppName, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected error\n", app->m_pszAppName);
  }
  return 1;
}

BOOL AfxOleInit() { return g_oleInitFails ? FALSE : TRUE; }

int AfxMessageBox(UINT nIDPrompt, UINT /*nType: MB_OK*/, UINT /*nIDHelp*/) {
  return ShowMessageBox(nullptr, FindString(nIDPrompt), g_app ? g_app->m_pszAppName : nullptr);
}
