// The processor identification instruction, answered from the board's CPUID table, or by the
// machine's own instruction when the board's processor says so (then nothing is logged, as
// nothing reaches the board when the Windows builds execute the instruction).
#include "board/board.h"
#include "board/devices/processor.h"
#include "platform/driver.h"

namespace {

void HostCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

}  // namespace

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  vboard::Board& board = vboard::Board::Active();
  if (const auto* processor = board.Find<vboard::Processor>();
      processor != nullptr && processor->CpuidFromHost()) {
    HostCpuid(leaf, subleaf, regs);
    return;
  }
  const auto answer = board.DriverCpuid(leaf, subleaf);
  for (int i = 0; i < 4; ++i) {
    regs[i] = answer[static_cast<size_t>(i)];
  }
}
