// Prints the full message of every status code, one a line, in code order,
// with the numbers 1234 and 5678 and the system's reason for ENOENT where the
// message takes them: the one text table, for tests/docs/check_claims.py to
// hold the documented messages to.
#include <cerrno>
#include <cstdio>

#include "ovrel/status.h"

int main() {
  using ovrel::StatusCode;
  for (unsigned code = 0; code <= static_cast<unsigned>(StatusCode::kOutputLateCloseFailed); ++code) {
    const ovrel::Status status(static_cast<StatusCode>(code), ENOENT, 1234, 5678);
    std::printf("%s\t%s\n", status.aboutOutput() ? "output" : "input", status.Message().c_str());
  }
  return 0;
}
