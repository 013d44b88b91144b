// The board's ordered record of what the deliverables did to the hardware.
//
// Every entry is one typed record (namespace `logged`): a port access, an
// MSR access, a mapping, an SMI, what a model served as an event, ... Each record type carries
// its name, its one-line text and its JSON fields; a new kind of entry is a new struct here and
// its place in `logged::Record`. Tests look at entries by type:
//
//   for (const Access& a : board.Log().Entries()) {
//     if (const auto* w = a.As<logged::PortWrite>(); w && w->port == 0x2E) ...
//   }
//   board.Log().Count<logged::MsrRead>();
//
// What the log keeps is the reader's choice (`Keep`): everything (tests, the default), the last
// N entries, or counters only (a tool that prints nothing). A reader that has taken the entries
// up to a mark hands them back with `Forget(mark)`, so a long run stays bounded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/events.h"

namespace vboard {

namespace logged {

// Each record: kName (the kind as --log and --log-json name it), Text() (what --log shows after
// the kind) and Json(j) (the fields --log-json gives beside "kind").

struct PortRead {
  static constexpr const char* kName = "port-read";
  uint16_t port = 0;
  unsigned size = 0;
  uint32_t value = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const PortRead&, const PortRead&) = default;
};

struct PortWrite {
  static constexpr const char* kName = "port-write";
  uint16_t port = 0;
  unsigned size = 0;
  uint32_t value = 0;
  // The register block of a SetPortValReg write.
  std::optional<std::array<uint32_t, 7>> registers;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const PortWrite&, const PortWrite&) = default;
};

// What an MSR read and an MSR write carry.
struct MsrAccess {
  uint32_t msr = 0;
  uint64_t value = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const MsrAccess&, const MsrAccess&) = default;
};

struct MsrRead : MsrAccess {
  static constexpr const char* kName = "msr-read";
  friend bool operator==(const MsrRead&, const MsrRead&) = default;
};

struct MsrWrite : MsrAccess {
  static constexpr const char* kName = "msr-write";
  friend bool operator==(const MsrWrite&, const MsrWrite&) = default;
};

// What a mapping and an allocation carry: a physical block and its handle.
struct PhysicalBlock {
  uint64_t physical = 0;
  uint64_t length = 0;
  uint64_t handle = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const PhysicalBlock&, const PhysicalBlock&) = default;
};

struct Map : PhysicalBlock {
  static constexpr const char* kName = "map";
  friend bool operator==(const Map&, const Map&) = default;
};

struct Unmap {
  static constexpr const char* kName = "unmap";
  uint64_t physical = 0;
  uint64_t length = 0;
  uint64_t handle = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Unmap&, const Unmap&) = default;
};

struct Alloc : PhysicalBlock {
  static constexpr const char* kName = "alloc";
  friend bool operator==(const Alloc&, const Alloc&) = default;
};

struct Free {
  static constexpr const char* kName = "free";
  uint64_t handle = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Free&, const Free&) = default;
};

// A byte written to the SMI command port, with the handler's description of the request.
struct Smi {
  static constexpr const char* kName = "smi";
  uint16_t port = 0;
  uint8_t value = 0;
  std::string description;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Smi&, const Smi&) = default;
};

struct Cpuid {
  static constexpr const char* kName = "cpuid";
  uint32_t leaf = 0;
  uint32_t subleaf = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Cpuid&, const Cpuid&) = default;
};

// The update module's progress callback (SEG32_CALLBACK) with its 17-byte record.
struct Callback {
  static constexpr const char* kName = "callback";
  uint64_t function = 0;
  uint8_t command = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Callback&, const Callback&) = default;
};

// Something the driver refused or could not do (a bad handle, a failed mapping).
struct Fault {
  static constexpr const char* kName = "fault";
  uint64_t physical = 0;
  uint64_t length = 0;
  uint64_t handle = 0;
  std::string reason;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Fault&, const Fault&) = default;
};

// What a device or firmware model served, as typed fields (board/events.h).
struct Served {
  static constexpr const char* kName = "event";
  Event event;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const Served&, const Served&) = default;
};

// A change the code made to a device region through a mapping: what the device held and what
// was written, in the naturally aligned unit around the bytes that changed.
struct MapWrite {
  static constexpr const char* kName = "map-write";
  uint64_t physical = 0;
  unsigned size = 0;
  uint32_t old = 0;
  uint32_t value = 0;
  uint64_t handle = 0;
  std::string Text() const;
  void Json(nlohmann::json& j) const;
  friend bool operator==(const MapWrite&, const MapWrite&) = default;
};

using Record = std::variant<PortRead, PortWrite, MsrRead, MsrWrite, Map, Unmap, Alloc, Free, Smi,
                            Cpuid, Callback, Fault, Served, MapWrite>;

// The place of a record type in Record.
template <class T, class V = Record>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, std::variant<Ts...>> {
  static constexpr size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i) {
      if (same[i]) {
        return i;
      }
    }
    return sizeof...(Ts);
  }();
  static_assert(value < sizeof...(Ts), "not a kind of access log entry");
};

constexpr size_t kKinds = std::variant_size_v<Record>;

}  // namespace logged

// A port access of either direction, for following a sequence of them.
struct PortAccess {
  bool write = false;
  uint16_t port = 0;
  unsigned size = 0;
  uint32_t value = 0;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// One entry: the record and the board time when the board saw it.
struct Access {
  Access() = default;
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, Access> && std::is_constructible_v<logged::Record, T>)
      Access(T entry)
      : record(std::move(entry)) {}  // NOLINT(google-explicit-constructor)

  logged::Record record;
  uint64_t tMs = 0;

  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(record);
  }
  // The record as T, or null when the entry is of another kind.
  template <class T>
  const T* As() const {
    return std::get_if<T>(&record);
  }
  template <class T>
  T* As() {
    return std::get_if<T>(&record);
  }
  // A port read or write as a PortAccess; nothing for other entries.
  std::optional<PortAccess> Port() const;
  const char* KindName() const;
  // "port-write port 0x002E size 1 value 0x87", without the time.
  std::string Text() const;
  // {"kind": "port-write", "port": 46, ...}, without the time.
  nlohmann::json Json() const;
};

class AccessLog {
 public:
  static constexpr size_t kEverything = std::numeric_limits<size_t>::max();

  // Stamps the entry with the board time and appends it (or only counts it).
  void Record(Access access);
  // Where the board time comes from (the board's clock); 0 without one.
  void SetTimeSource(std::function<uint64_t()> now) { now_ = std::move(now); }
  // Records what a model served, in order with the driver's accesses.
  void RecordEvent(Event event);

  // How many entries the log holds: kEverything, the last `entries` (older ones are dropped as
  // new ones come), or 0 for counters only. Entries held beyond a smaller bound go at once.
  void Keep(size_t entries);
  size_t Keeping() const { return keep_; }
  // A reader took the entries before `mark`: they are no longer held.
  void Forget(size_t mark);

  // Marks are positions in the whole run: the number of entries recorded so far, whether
  // they are still held or not.
  size_t Mark() const { return next_; }
  // The entry at a mark, when it is still held.
  Access* At(size_t mark);
  // The entries held, oldest first; the first of them is at mark First().
  const std::deque<Access>& Entries() const { return entries_; }
  size_t First() const { return next_ - entries_.size(); }

  template <class T>
  size_t Count() const {
    return counts_[logged::IndexOf<T>::value];
  }
  void Clear();
  // Entries held from a mark on, for a log of one command.
  std::vector<Access> Since(size_t mark) const;
  // The events held from a mark on, in order.
  std::vector<Event> Events(size_t mark = 0) const;
  // The same, of one device only.
  std::vector<Event> Events(size_t mark, const std::string& device) const;

  // Mark of the first entry held at or after mark `from` that matches, or npos.
  template <class Pred>
  size_t FindFirst(Pred pred, size_t from = 0) const {
    for (size_t i = Offset(from); i < entries_.size(); ++i) {
      if (pred(entries_[i])) {
        return First() + i;
      }
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The entries held from a mark on, each with its board time ("t_ms"), as --log and
  // --log-json show them.
  std::string Format(size_t from = 0) const;
  nlohmann::json Json(size_t from = 0) const;

 private:
  // Index into entries_ of a mark (clamped to what is held).
  size_t Offset(size_t mark) const;

  std::deque<Access> entries_;
  size_t next_ = 0;
  size_t keep_ = kEverything;
  std::function<uint64_t()> now_;
  size_t counts_[logged::kKinds] = {};
};

}  // namespace vboard
