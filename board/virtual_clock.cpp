/*
 * Moves board time first, then tells observers the new time; zero steps notify nobody, and
 * TickCount returns the time before its step.
 */
#include "board/virtual_clock.h"

namespace vboard {

void VirtualClock::Advance(uint64_t ms) {
  now_ += ms;
  if (ms != 0) {
    Notify();
  }
}

uint32_t VirtualClock::TickCount() {
  const auto tick = static_cast<uint32_t>(now_);
  now_ += step_;
  if (step_ != 0) {
    Notify();
  }
  return tick;
}

void VirtualClock::Notify() {
  for (const auto& observer : observers_) {
    observer(now_);
  }
}

}  // namespace vboard
