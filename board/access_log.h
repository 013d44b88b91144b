// The board's ordered record of what the deliverables did to the hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vboard {

enum class AccessKind {
  PortRead,
  PortWrite,
  MsrRead,
  MsrWrite,
  Map,
  Unmap,
  Alloc,
  Free,
  Smi,
  Cpuid,
  Callback,
  Fault,  // something the driver refused or could not do (a bad handle, a failed mapping)
};
constexpr size_t kAccessKindCount = 12;

const char* AccessKindName(AccessKind kind);

struct Access {
  AccessKind kind;
  uint64_t address = 0;  // port, MSR number, physical address, or handle
  uint64_t value = 0;    // value read or written; the length of a mapping or allocation
  uint32_t size = 0;     // access width in bytes
  uint64_t handle = 0;   // mapping or allocation handle
  std::string detail;    // SMI request text, fault reason
};

class AccessLog {
 public:
  void Record(Access access);
  const std::vector<Access>& Entries() const { return entries_; }
  size_t Count(AccessKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  void Clear();
  // Entries recorded from a mark on, for a log of one command.
  size_t Mark() const { return entries_.size(); }
  std::vector<Access> Since(size_t mark) const;

  // Index of the first entry at or after `from` that matches, or npos.
  template <class Pred>
  size_t FindFirst(Pred pred, size_t from = 0) const {
    for (size_t i = from; i < entries_.size(); ++i) {
      if (pred(entries_[i])) return i;
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  static std::string FormatLine(const Access& access);
  static nlohmann::json ToJson(const Access& access);
  std::string Format(size_t from = 0) const;
  nlohmann::json Json(size_t from = 0) const;

 private:
  std::vector<Access> entries_;
  size_t counts_[kAccessKindCount] = {};
};

}  // namespace vboard
