#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace ovrel::cli {
namespace {

// The handler may only read these; the path is complete whenever armed is set.
char pendingPath[4096];
volatile sig_atomic_t armed = 0;

extern "C" void RemovePendingAndDie(int signal) {
  if (armed) ::unlink(pendingPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

void SetInterruptCleanup(const std::string& path) {
  armed = 0;
  if (path.empty() || path.size() >= sizeof pendingPath) return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  armed = 1;
}

}  // namespace ovrel::cli
