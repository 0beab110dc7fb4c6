// Removing the output's temporary file when the process is stopped by
// SIGINT, SIGTERM or SIGHUP (a cancelled farm job, Ctrl-C), so that an
// interrupted conversion leaves nothing behind either.
#pragma once

#include <string>

namespace ovrel::cli {

// Installs the handlers, once. A signal that is ignored at start (nohup)
// stays ignored. The handler removes the registered file and then dies of
// the signal as it would have without the handler.
void InstallInterruptCleanup();

// The file to remove on an interrupt, "" for none. Main thread only.
void SetInterruptCleanup(const std::string& path);

}  // namespace ovrel::cli
