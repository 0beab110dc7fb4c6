// The result of one file operation: what failed and the system's reason.
#pragma once

#include <string>

namespace ovrel {

struct IoError {
  // Empty when nothing failed; otherwise the action that failed, such as
  // "open", "write", "close" or "rename".
  std::string action;
  // errno of the failure, or 0 when the failure has no system reason.
  int code = 0;

  explicit operator bool() const noexcept { return !action.empty(); }
  // "<action>: <strerror(code)>", or "" when nothing failed.
  std::string Message() const;
};

}  // namespace ovrel
