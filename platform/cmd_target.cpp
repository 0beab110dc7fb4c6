#include "cmd_target.h"

const ovrel::platform::MessageMap* CCmdTarget::GetThisMessageMap() {
  static const ovrel::platform::MessageMap map{nullptr, {}};
  return &map;
}

const ovrel::platform::MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsg(UINT nID) {
  for (const auto* map = GetMessageMap(); map != nullptr; map = map->base) {
    for (const auto& entry : map->entries) {
      if (entry.id == nID) {
        (this->*entry.handler)();
        return TRUE;
      }
    }
  }
  return FALSE;
}
