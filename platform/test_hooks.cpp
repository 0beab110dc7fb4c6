#include "test_hooks.h"

#include <utility>

namespace ovrel::platform {
namespace {

struct Hooks {
  FileDialogHook fileDialog;
  MessageBoxHook messageBox;
  bool oleFails = false;
  std::function<void()> startup;
};

Hooks& State() {
  static Hooks hooks;
  return hooks;
}

}  // namespace

void SetFileDialogHook(FileDialogHook hook) { State().fileDialog = std::move(hook); }
void SetMessageBoxHook(MessageBoxHook hook) { State().messageBox = std::move(hook); }
void SetOleInitFails(bool fails) { State().oleFails = fails; }
void SetStartupHook(std::function<void()> hook) { State().startup = std::move(hook); }

const FileDialogHook& GetFileDialogHook() { return State().fileDialog; }
const MessageBoxHook& GetMessageBoxHook() { return State().messageBox; }
bool OleInitFails() { return State().oleFails; }
const std::function<void()>& GetStartupHook() { return State().startup; }

}  // namespace ovrel::platform
