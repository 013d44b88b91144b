// Board time, which only the code's waits and the tick count move.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vboard {

// Board time in milliseconds. Sleep(n) advances it by n; every GetTickCount advances it by the
// tick step (1 ms unless a test holds time still with 0), so busy waits end in board time.
class VirtualClock {
 public:
  uint64_t Now() const { return now_; }
  void SetNow(uint64_t ms) { now_ = ms; }
  void Advance(uint64_t ms);
  void SetTickStep(uint32_t ms) { step_ = ms; }
  uint32_t TickStep() const { return step_; }
  uint32_t TickCount();  // the 32-bit tick count, which wraps after 2^32 ms
  // Models that act as board time passes (firmware holding the ACPI global lock) are told the
  // new time after every advance.
  void Observe(std::function<void(uint64_t now)> observer) {
    observers_.push_back(std::move(observer));
  }

 private:
  void Notify();
  uint64_t now_ = 0;
  uint32_t step_ = 1;
  std::vector<std::function<void(uint64_t)>> observers_;
};

}  // namespace vboard
