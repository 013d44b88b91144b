// What the processor's identification instruction answers, by leaf and subleaf.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

namespace vboard {

class CpuidTable {
 public:
  using Regs = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX
  void Set(uint32_t leaf, uint32_t subleaf, Regs regs) { leaves_[{leaf, subleaf}] = regs; }
  // Leaves without subleaves answer for every subleaf when set with subleaf 0xFFFFFFFF.
  Regs Query(uint32_t leaf, uint32_t subleaf) const;

 private:
  std::map<std::pair<uint32_t, uint32_t>, Regs> leaves_;
};

}  // namespace vboard
