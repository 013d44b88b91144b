/*
 * Turns recorded accesses into text lines and JSON, and keeps the queue that holds them. An Access
 * uses std::visit to reach the Text and Json of the record it carries, and adds the kind itself.
 * The log numbers entries by marks, which count what was recorded since the last Clear, while
 * entries_ holds just the newest stretch of them. Offset turns a mark into an index, so marks stay
 * usable after Keep or Forget has dropped old entries.
 */
#include "board/access_log.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vboard {

namespace {

// Text beyond 159 characters is cut, because snprintf stops at the buffer size and still
// terminates. The arguments go through C varargs, so their types must match the format.
template <class... Args>
std::string Printed(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Gives %llX and %llu the exact type they expect, since uint64_t is unsigned long on some
// platforms.
unsigned long long U(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// Two digits per byte, as an int because the * width of a printf format takes one. Size 2 gives 4,
// so 0x87 prints as 0x0087.
int HexDigits(unsigned size) {
  return static_cast<int>(size * 2);
}

std::string RegistersText(const std::array<uint32_t, 7>& r) {
  return Printed("regs %X %X %X %X %X %X %X", r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
}

}  // namespace

namespace logged {

std::string PortRead::Text() const {
  return Printed("port 0x%04llX size %u value 0x%0*llX", U(port), size, HexDigits(size), U(value));
}
void PortRead::Json(nlohmann::json& j) const {
  j["port"] = port;
  j["size"] = size;
  j["value"] = value;
}

std::string PortWrite::Text() const {
  std::string text =
      Printed("port 0x%04llX size %u value 0x%0*llX", U(port), size, HexDigits(size), U(value));
  if (registers) {
    text += ' ';
    text += RegistersText(*registers);
  }
  return text;
}
void PortWrite::Json(nlohmann::json& j) const {
  j["port"] = port;
  j["size"] = size;
  j["value"] = value;
  if (registers) {
    j["detail"] = RegistersText(*registers);
  }
}

std::string MsrAccess::Text() const {
  return Printed("msr 0x%llX value 0x%016llX", U(msr), U(value));
}
void MsrAccess::Json(nlohmann::json& j) const {
  j["msr"] = msr;
  j["value"] = value;
}

std::string PhysicalBlock::Text() const {
  return Printed("phys 0x%08llX length 0x%llX handle %llu", U(physical), U(length), U(handle));
}
void PhysicalBlock::Json(nlohmann::json& j) const {
  j["physical"] = physical;
  j["length"] = length;
  j["handle"] = handle;
}

std::string Unmap::Text() const {
  return Printed("phys 0x%08llX handle %llu", U(physical), U(handle));
}
void Unmap::Json(nlohmann::json& j) const {
  j["physical"] = physical;
  j["handle"] = handle;
}

std::string Free::Text() const {
  return Printed("handle %llu", U(handle));
}
void Free::Json(nlohmann::json& j) const {
  j["handle"] = handle;
}

std::string Smi::Text() const {
  std::string text = Printed("port 0x%04llX value 0x%02llX", U(port), U(value));
  // The description is appended outside Printed, so the buffer size there does not cut it.
  if (!description.empty()) {
    text += ' ';
    text += description;
  }
  return text;
}
void Smi::Json(nlohmann::json& j) const {
  j["port"] = port;
  j["value"] = value;
  if (!description.empty()) {
    j["detail"] = description;
  }
}

std::string Cpuid::Text() const {
  return Printed("leaf 0x%llX subleaf 0x%llX", U(leaf), U(subleaf));
}
void Cpuid::Json(nlohmann::json& j) const {
  j["leaf"] = leaf;
  j["subleaf"] = subleaf;
}

std::string Callback::Text() const {
  return Printed("command 0x%02X offset 0x%X length 0x%X", command, offset, length);
}
void Callback::Json(nlohmann::json& j) const {
  j["detail"] = Text();
}

std::string Fault::Text() const {
  return reason;
}
void Fault::Json(nlohmann::json& j) const {
  if (!reason.empty()) {
    j["detail"] = reason;
  }
}

std::string Served::Text() const {
  return event.Format();
}
void Served::Json(nlohmann::json& j) const {
  j["device"] = event.device;
  j["type"] = event.type;
  // Starts as an object so that an event without fields gives {} and not null. If a field name
  // occurs twice, the later value wins.
  nlohmann::json fields = nlohmann::json::object();
  for (const EventField& f : event.fields) {
    switch (f.value.GetKind()) {
      case EventValue::Kind::Unsigned:
        fields[f.name] = f.value.Unsigned();
        break;
      case EventValue::Kind::Signed:
        fields[f.name] = f.value.Signed();
        break;
      case EventValue::Kind::String:
        fields[f.name] = f.value.Text();
        break;
    }
  }
  j["fields"] = std::move(fields);
}

std::string MapWrite::Text() const {
  return Printed("phys 0x%08llX size %u old 0x%0*llX new 0x%0*llX", U(physical), size,
                 HexDigits(size), U(old), HexDigits(size), U(value));
}
void MapWrite::Json(nlohmann::json& j) const {
  j["physical"] = physical;
  j["size"] = size;
  j["old"] = old;
  j["value"] = value;
}

}  // namespace logged

// Folds both directions into one comparable type. The register block of a write is not carried
// over.
std::optional<PortAccess> Access::Port() const {
  if (const auto* r = As<logged::PortRead>()) {
    return PortAccess{false, r->port, r->size, r->value};
  }
  if (const auto* w = As<logged::PortWrite>()) {
    return PortAccess{true, w->port, w->size, w->value};
  }
  return std::nullopt;
}

const char* Access::KindName() const {
  // kName belongs to the concrete record type, so MsrRead and MsrWrite get different names here
  // although they share one Text.
  return std::visit([](const auto& r) { return std::decay_t<decltype(r)>::kName; }, record);
}

std::string Access::Text() const {
  const std::string body = std::visit([](const auto& r) { return r.Text(); }, record);
  // The longest kind, port-write, has 10 characters, so this padding lines up the bodies of
  // successive lines.
  std::string text = Printed("%-10s", KindName());
  if (!body.empty()) {
    text += ' ';
    text += body;
  }
  return text;
}

nlohmann::json Access::Json() const {
  nlohmann::json j;
  j["kind"] = KindName();
  std::visit([&j](const auto& r) { r.Json(j); }, record);
  return j;
}

void AccessLog::Record(Access access) {
  // Counting comes before the keep_ test, so Count and Mark keep growing in counters-only mode.
  ++counts_[access.record.index()];
  ++next_;
  if (keep_ == 0) {
    return;
  }
  // Calling an empty std::function would throw, hence the test. A time the caller put in the entry
  // is overwritten.
  access.tMs = now_ ? now_() : 0;
  entries_.push_back(std::move(access));
  // One removal is enough, because Keep has already trimmed the queue to the bound. With keep_ at
  // 2, the third entry pushes out the first, and First() becomes 3 - 2 = 1.
  if (entries_.size() > keep_) {
    entries_.pop_front();
  }
}

void AccessLog::RecordEvent(Event event) {
  Record(logged::Served{std::move(event)});
}

void AccessLog::Keep(size_t entries) {
  keep_ = entries;
  while (entries_.size() > keep_) {
    entries_.pop_front();
  }
}

// next_ stays as it is, so later marks keep their meaning. With marks 6 to 9 held, Forget(8) drops
// two entries and First() becomes 8.
void AccessLog::Forget(size_t mark) {
  const size_t drop = Offset(mark);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(drop));
}

size_t AccessLog::Offset(size_t mark) const {
  const size_t first = First();
  // The comparison comes before the subtraction because size_t would wrap below zero. With marks 6
  // to 9 held, mark 3 gives 0, mark 8 gives 2 and mark 50 gives 4, the end.
  return mark <= first ? 0 : std::min(mark - first, entries_.size());
}

// Unlike Offset, this does not clamp: a dropped or future mark gives null. The pointer holds until
// its entry is dropped, as a deque does not move elements when it grows or shrinks at its ends.
Access* AccessLog::At(size_t mark) {
  if (mark < First() || mark >= next_) {
    return nullptr;
  }
  return &entries_[mark - First()];
}

std::vector<Event> AccessLog::Events(size_t mark) const {
  std::vector<Event> events;
  for (size_t i = Offset(mark); i < entries_.size(); ++i) {
    if (const auto* served = entries_[i].As<logged::Served>()) {
      events.push_back(served->event);
    }
  }
  return events;
}

std::vector<Event> AccessLog::Events(size_t mark, const std::string& device) const {
  std::vector<Event> events;
  for (size_t i = Offset(mark); i < entries_.size(); ++i) {
    if (const auto* served = entries_[i].As<logged::Served>();
        served && served->event.device == device) {
      events.push_back(served->event);
    }
  }
  return events;
}

// Numbering restarts at 0, so marks taken earlier no longer fit. The bound and the time source
// stay.
void AccessLog::Clear() {
  entries_.clear();
  next_ = 0;
  for (auto& c : counts_) {
    c = 0;
  }
}

std::vector<Access> AccessLog::Since(size_t mark) const {
  return std::vector<Access>(entries_.begin() + static_cast<std::ptrdiff_t>(Offset(mark)),
                             entries_.end());
}

std::string AccessLog::Format(size_t from) const {
  std::string out;
  for (size_t i = Offset(from); i < entries_.size(); ++i) {
    // Only the time goes through Printed here, so the joined line may exceed its buffer size.
    out += Printed("t_ms=%-6llu ", U(entries_[i].tMs)) + entries_[i].Text() + "\n";
  }
  return out;
}

nlohmann::json AccessLog::Json(size_t from) const {
  // An explicit array makes an empty range come out as [] and not null.
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = Offset(from); i < entries_.size(); ++i) {
    nlohmann::json entry = entries_[i].Json();
    entry["t_ms"] = entries_[i].tMs;
    array.push_back(std::move(entry));
  }
  return array;
}

}  // namespace vboard
