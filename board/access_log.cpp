#include "board/access_log.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vboard {

const char* AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::PortRead:
      return "port-read";
    case AccessKind::PortWrite:
      return "port-write";
    case AccessKind::MsrRead:
      return "msr-read";
    case AccessKind::MsrWrite:
      return "msr-write";
    case AccessKind::Map:
      return "map";
    case AccessKind::Unmap:
      return "unmap";
    case AccessKind::Alloc:
      return "alloc";
    case AccessKind::Free:
      return "free";
    case AccessKind::Smi:
      return "smi";
    case AccessKind::Cpuid:
      return "cpuid";
    case AccessKind::Callback:
      return "callback";
    case AccessKind::Fault:
      return "fault";
    case AccessKind::Event:
      return "event";
    case AccessKind::MapWrite:
      return "map-write";
  }
  return "?";
}

void AccessLog::Record(Access access) {
  access.tMs = now_ ? now_() : 0;
  ++counts_[static_cast<size_t>(access.kind)];
  entries_.push_back(std::move(access));
}

void AccessLog::RecordEvent(Event event) {
  Access access(AccessKind::Event);
  access.event = std::move(event);
  Record(std::move(access));
}

void AccessLog::SetDetail(size_t index, std::string detail) {
  if (index >= first_ && index - first_ < entries_.size()) {
    entries_[index - first_].detail = std::move(detail);
  }
}

void AccessLog::Forget(size_t mark) {
  const size_t n = std::min(At(mark), entries_.size());
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  first_ += n;
}

std::vector<Event> AccessLog::Events(size_t mark) const {
  std::vector<Event> events;
  for (size_t i = At(mark); i < entries_.size(); ++i) {
    if (entries_[i].kind == AccessKind::Event) {
      events.push_back(entries_[i].event);
    }
  }
  return events;
}

std::vector<Event> AccessLog::Events(size_t mark, const std::string& device) const {
  std::vector<Event> events;
  for (size_t i = At(mark); i < entries_.size(); ++i) {
    if (entries_[i].kind == AccessKind::Event && entries_[i].event.device == device) {
      events.push_back(entries_[i].event);
    }
  }
  return events;
}

void AccessLog::Clear() {
  entries_.clear();
  first_ = 0;
  for (auto& c : counts_) {
    c = 0;
  }
}

std::vector<Access> AccessLog::Since(size_t mark) const {
  if (At(mark) >= entries_.size()) {
    return {};
  }
  return {entries_.begin() + static_cast<std::ptrdiff_t>(At(mark)), entries_.end()};
}

std::string AccessLog::FormatLine(const Access& a) {
  char line[160];
  const char* name = AccessKindName(a.kind);
  switch (a.kind) {
    case AccessKind::PortRead:
    case AccessKind::PortWrite:
      std::snprintf(line, sizeof line, "%-10s port 0x%04llX size %u value 0x%0*llX", name,
                    static_cast<unsigned long long>(a.address), a.size,
                    static_cast<int>(a.size * 2), static_cast<unsigned long long>(a.value));
      break;
    case AccessKind::MsrRead:
    case AccessKind::MsrWrite:
      std::snprintf(line, sizeof line, "%-10s msr 0x%llX value 0x%016llX", name,
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      break;
    case AccessKind::Map:
    case AccessKind::Alloc:
      std::snprintf(line, sizeof line, "%-10s phys 0x%08llX length 0x%llX handle %llu", name,
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value),
                    static_cast<unsigned long long>(a.handle));
      break;
    case AccessKind::Unmap:
    case AccessKind::Free:
      std::snprintf(line, sizeof line, "%-10s phys 0x%08llX handle %llu", name,
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.handle));
      break;
    case AccessKind::Smi:
      std::snprintf(line, sizeof line, "%-10s port 0x%04llX value 0x%02llX", name,
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      break;
    case AccessKind::Cpuid:
      std::snprintf(line, sizeof line, "%-10s leaf 0x%llX subleaf 0x%llX", name,
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      break;
    case AccessKind::Callback:
    case AccessKind::Fault:
      std::snprintf(line, sizeof line, "%-10s", name);
      break;
    case AccessKind::Event:
      std::snprintf(line, sizeof line, "%-10s", name);
      return std::string(line) + " " + a.event.Format();
    case AccessKind::MapWrite:
      std::snprintf(line, sizeof line, "%-10s phys 0x%08llX size %u old 0x%0*llX new 0x%0*llX",
                    name, static_cast<unsigned long long>(a.address), a.size,
                    static_cast<int>(a.size * 2), static_cast<unsigned long long>(a.old),
                    static_cast<int>(a.size * 2), static_cast<unsigned long long>(a.value));
      break;
  }
  std::string text = line;
  if (!a.detail.empty()) {
    text += " " + a.detail;
  }
  return text;
}

nlohmann::json AccessLog::ToJson(const Access& a) {
  nlohmann::json j;
  j["kind"] = AccessKindName(a.kind);
  switch (a.kind) {
    case AccessKind::PortRead:
    case AccessKind::PortWrite:
      j["port"] = a.address;
      j["size"] = a.size;
      j["value"] = a.value;
      break;
    case AccessKind::MsrRead:
    case AccessKind::MsrWrite:
      j["msr"] = a.address;
      j["value"] = a.value;
      break;
    case AccessKind::Map:
    case AccessKind::Alloc:
      j["physical"] = a.address;
      j["length"] = a.value;
      j["handle"] = a.handle;
      break;
    case AccessKind::Unmap:
    case AccessKind::Free:
      j["physical"] = a.address;
      j["handle"] = a.handle;
      break;
    case AccessKind::Smi:
      j["port"] = a.address;
      j["value"] = a.value;
      break;
    case AccessKind::Cpuid:
      j["leaf"] = a.address;
      j["subleaf"] = a.value;
      break;
    case AccessKind::Callback:
    case AccessKind::Fault:
      break;
    case AccessKind::MapWrite:
      j["physical"] = a.address;
      j["size"] = a.size;
      j["old"] = a.old;
      j["value"] = a.value;
      break;
    case AccessKind::Event: {
      j["device"] = a.event.device;
      j["type"] = a.event.type;
      nlohmann::json fields = nlohmann::json::object();
      for (const EventField& f : a.event.fields) {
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
      break;
    }
  }
  if (!a.detail.empty()) {
    j["detail"] = a.detail;
  }
  return j;
}

std::string AccessLog::Format(size_t from) const {
  std::string out;
  for (size_t i = At(from); i < entries_.size(); ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "t_ms=%-6llu ",
                  static_cast<unsigned long long>(entries_[i].tMs));
    out += time + FormatLine(entries_[i]) + "\n";
  }
  return out;
}

nlohmann::json AccessLog::Json(size_t from) const {
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = At(from); i < entries_.size(); ++i) {
    nlohmann::json entry = ToJson(entries_[i]);
    entry["t_ms"] = entries_[i].tMs;
    array.push_back(std::move(entry));
  }
  return array;
}

}  // namespace vboard
