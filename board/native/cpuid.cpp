// The processor identification instruction, answered from the board's CPUID table.
#include "board/board.h"
#include "platform/driver.h"

void ExecuteCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  const auto answer = vboard::Board::Active().DriverCpuid(leaf, subleaf);
  for (int i = 0; i < 4; ++i) regs[i] = answer[static_cast<size_t>(i)];
}
