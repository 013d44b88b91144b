// C++ conveniences over the board control interface, shared by the tools.
#pragma once

#include <cstddef>
#include <string>

#include "board/control.h"

namespace tools {

// Calls a control function of the form f(args..., buffer, size) -> needed length and returns
// the whole text.
template <class Fn, class... Args>
std::string ControlText(Fn fn, Args... args) {
  std::string text(256, '\0');
  size_t needed = fn(args..., text.data(), text.size());
  if (needed >= text.size()) {
    text.assign(needed + 1, '\0');
    needed = fn(args..., text.data(), text.size());
  }
  text.resize(needed < text.size() ? needed : text.size() - 1);
  return text;
}

inline std::string BoardError() {
  return ControlText(VirtualBoard_Error);
}
inline std::string BoardDebugText(size_t from) {
  return ControlText(VirtualBoard_DebugText, from);
}
inline std::string BoardLogText(size_t from) {
  return ControlText(VirtualBoard_LogText, from);
}
inline std::string BoardLogJson(size_t from) {
  return ControlText(VirtualBoard_LogJson, from);
}
inline std::string BoardSummary() {
  return ControlText(VirtualBoard_Summary);
}
inline std::string BoardInventory() {
  return ControlText(VirtualBoard_Inventory);
}
inline std::string BoardFlashMap() {
  return ControlText(VirtualBoard_FlashMap);
}

}  // namespace tools
