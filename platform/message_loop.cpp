#include "message_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <vector>

#include "wnd.h"

namespace ovrel::platform {
namespace {

struct QuitState {
  bool pending = false;
  int code = 0;
  std::vector<ModalLoop*> loops;  // innermost last
};

QuitState& State() {
  static QuitState state;
  return state;
}

// Delivered through the toolkit's queue after PostQuitMessage: ends the
// innermost running loop. A loop that starts later checks the flag itself.
void DeliverQuit() {
  QuitState& state = State();
  if (state.pending && !state.loops.empty()) state.loops.back()->End();
}

}  // namespace

ModalLoop::ModalLoop() : m_loop(new QEventLoop) {}

ModalLoop::~ModalLoop() { delete m_loop; }

bool ModalLoop::Run() {
  QuitState& state = State();
  state.loops.push_back(this);
  if (!state.pending && !m_endRequested) m_loop->exec();
  state.loops.pop_back();
  m_endRequested = false;
  if (!state.pending) return false;
  // Only a quit request reaches here with the flag set: End() from anything
  // else leaves it clear.
  state.pending = false;
  m_quitCode = state.code;
  return true;
}

void ModalLoop::End() {
  m_endRequested = true;
  m_loop->exit(0);
}

int RunMessageLoop() {
  ModalLoop loop;
  while (!loop.Run()) {
  }
  return loop.QuitCode();
}

bool IsQuitPending() noexcept { return State().pending; }

}  // namespace ovrel::platform

void PostQuitMessage(int nExitCode) {
  auto& state = ovrel::platform::State();
  state.pending = true;
  state.code = nExitCode;
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &ovrel::platform::DeliverQuit, Qt::QueuedConnection);
}
