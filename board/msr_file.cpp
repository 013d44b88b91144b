/*
 * Keeps one 64-bit value per register number and optional hooks beside it. Read and Write go
 * through a hook when one is set; Get sees only the stored value, or 0.
 */
#include "board/msr_file.h"

namespace vboard {

uint64_t MsrFile::Get(uint32_t msr) const {
  auto it = values_.find(msr);
  return it == values_.end() ? 0 : it->second;
}

void MsrFile::Hook(uint32_t msr, ReadHook onRead, WriteHook onWrite) {
  hooks_[msr] = {std::move(onRead), std::move(onWrite)};
}

uint64_t MsrFile::Read(uint32_t msr) {
  auto it = hooks_.find(msr);
  if (it != hooks_.end() && it->second.first) {
    return it->second.first(msr, Get(msr));
  }
  return Get(msr);
}

void MsrFile::Write(uint32_t msr, uint64_t value) {
  auto it = hooks_.find(msr);
  if (it != hooks_.end() && it->second.second) {
    // The hook edits a copy of the old value, so leaving it alone keeps that value.
    uint64_t stored = Get(msr);
    it->second.second(msr, value, stored);
    values_[msr] = stored;
    return;
  }
  values_[msr] = value;
}

}  // namespace vboard
