// The thread's event queue as the dialogs see it: nested modal loops and the
// one quit request.
#pragma once

class QEventLoop;

namespace ovrel::platform {

// One modal run. Ends when End() is called or when it meets a quit request.
class ModalLoop {
 public:
  ModalLoop();
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;

  // Runs until End() or a quit request; a quit request pending at entry ends
  // it at once. Returns true when a quit request ended it (the request is
  // then consumed and its code is QuitCode()).
  bool Run();
  void End();
  int QuitCode() const noexcept { return m_quitCode; }

 private:
  QEventLoop* m_loop;
  bool m_endRequested = false;
  int m_quitCode = 0;
};

// The thread's message loop: runs until a quit request and returns its code.
int RunMessageLoop();

// True while a posted quit request has not yet ended a loop.
bool IsQuitPending() noexcept;

}  // namespace ovrel::platform
