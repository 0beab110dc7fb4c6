#include "io_error.h"

#include <cstring>

namespace ovrel {

std::string IoError::Message() const {
  if (action.empty()) {
    return {};
  }
  if (code == 0) {
    return action;
  }
  return action + ": " + std::strerror(code);
}

}  // namespace ovrel
