// The board's ordered record of what the deliverables did to the hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/events.h"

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
  Fault,     // something the driver refused or could not do (a bad handle, a failed mapping)
  Event,     // what a device or firmware model served, as typed fields (board/events.h)
  MapWrite,  // a change the code made to a device region through a mapping
};
constexpr size_t kAccessKindCount = 14;

const char* AccessKindName(AccessKind kind);

struct Access {
  Access() = default;
  Access(AccessKind k, uint64_t a = 0, uint64_t v = 0, uint32_t s = 0, uint64_t h = 0,
         std::string d = {})
      : kind(k), address(a), value(v), size(s), handle(h), detail(std::move(d)) {}

  AccessKind kind = AccessKind::Fault;
  uint64_t address = 0;  // port, MSR number, physical address, or handle
  uint64_t value = 0;    // value read or written; the length of a mapping or allocation
  uint32_t size = 0;     // access width in bytes
  uint64_t handle = 0;   // mapping or allocation handle
  std::string detail;    // SMI request text, fault reason
  uint64_t old = 0;      // what a device held before a mapped write
  vboard::Event event;   // the fields of an Event entry
  uint64_t tMs = 0;      // board time when the board saw it
};

class AccessLog {
 public:
  // Stamps the entry with the board time and appends it.
  void Record(Access access);
  // Where the board time comes from (the board's clock); 0 without one.
  void SetTimeSource(std::function<uint64_t()> now) { now_ = std::move(now); }
  // Records what a model served, in order with the driver's accesses.
  void RecordEvent(Event event);
  // Sets the text of an entry already recorded (an SMI's description, known once served).
  void SetDetail(size_t index, std::string detail);
  // The entries kept: all of them, unless older ones were forgotten (entry i is then the one
  // recorded at mark Forgotten() + i).
  const std::vector<Access>& Entries() const { return entries_; }
  size_t Count(AccessKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  void Clear();
  // Entries recorded from a mark on, for a log of one command. Marks count every entry ever
  // recorded; a mark before the forgotten ones stands for the oldest kept.
  size_t Mark() const { return first_ + entries_.size(); }
  // Lets go of the entries before `mark` (a process that runs for days keeps a bounded log);
  // marks taken before stay valid. Counts keep counting every entry.
  void Forget(size_t mark);
  size_t Forgotten() const { return first_; }
  std::vector<Access> Since(size_t mark) const;
  // The events recorded from a mark on, in order.
  std::vector<Event> Events(size_t mark = 0) const;
  // The same, of one device only.
  std::vector<Event> Events(size_t mark, const std::string& device) const;

  // Index of the first entry at or after `from` that matches, or npos.
  template <class Pred>
  size_t FindFirst(Pred pred, size_t from = 0) const {
    for (size_t i = At(from); i < entries_.size(); ++i) {
      if (pred(entries_[i])) {
        return first_ + i;
      }
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  // One entry without its time; Format and Json give each entry with its board time ("t_ms").
  static std::string FormatLine(const Access& access);
  static nlohmann::json ToJson(const Access& access);
  std::string Format(size_t from = 0) const;
  nlohmann::json Json(size_t from = 0) const;

 private:
  size_t At(size_t mark) const { return mark < first_ ? 0 : mark - first_; }

  std::vector<Access> entries_;
  size_t first_ = 0;  // entries forgotten
  std::function<uint64_t()> now_;
  size_t counts_[kAccessKindCount] = {};
};

}  // namespace vboard
