// Command routing: every class that receives commands (buttons, menu items)
// carries a table from command identifier to handler, chained to its base
// class's table. A command goes to the first matching entry, most derived
// table first; handlers take no argument and return nothing.
#pragma once

#include <cstddef>
#include <span>

#include "win_types.h"

class CCmdTarget;

namespace ovrel::platform {

using CommandHandler = void (CCmdTarget::*)();

struct CommandEntry {
  UINT id;
  CommandHandler handler;
};

struct MessageMap {
  const MessageMap* base;  // nullptr ends the chain
  std::span<const CommandEntry> entries;
};

// Turns a handler of a derived class into a table entry's handler type.
template <class T>
constexpr CommandHandler Command(void (T::*handler)()) {
  return static_cast<CommandHandler>(handler);
}

}  // namespace ovrel::platform

class CObject {
 public:
  virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
 public:
  virtual const ovrel::platform::MessageMap* GetMessageMap() const;
  static const ovrel::platform::MessageMap* GetThisMessageMap();
  // Runs the handler of command `nID`; FALSE when no table in the chain has one.
  virtual BOOL OnCmdMsg(UINT nID);
};
