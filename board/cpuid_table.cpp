/*
 * Tries the exact subleaf first, then the leaf's 0xFFFFFFFF entry, and answers four zeros when
 * neither was set.
 */
#include "board/cpuid_table.h"

namespace vboard {

CpuidTable::Regs CpuidTable::Query(uint32_t leaf, uint32_t subleaf) const {
  auto it = leaves_.find({leaf, subleaf});
  if (it != leaves_.end()) {
    return it->second;
  }
  it = leaves_.find({leaf, 0xFFFFFFFFu});
  if (it != leaves_.end()) {
    return it->second;
  }
  return {0, 0, 0, 0};
}

}  // namespace vboard
