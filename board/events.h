// Structured events: what a device or firmware model served, as typed fields.
//
// A model records one event per thing it did (a variable request, a bus transaction, a
// configuration write, a mailbox command) with `board.Log().RecordEvent(...)`. Events sit in the
// board's ordered access log beside the port, MSR and mapping entries, so their order against
// the driver's accesses is the order in which the board saw them. Tests compare the events
// recorded since a log mark with an expected vector:
//
//   const size_t mark = board.Log().Mark();
//   ...  // drive the deliverable
//   EXPECT_EQ(board.Log().Events(mark),
//             (std::vector<Event>{{"variables", "request",
//                                  {{"command", "read"}, {"name", "Setup"}, {"offset", 2},
//                                   {"width", 1}, {"value", 1}, {"outcome", "served"}}}}));
//
// Field values are unsigned or signed integers or strings. Integers compare by value whatever
// their signedness, so an expected `2` matches a recorded `uint64_t{2}`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vboard {

class EventValue {
 public:
  enum class Kind : uint8_t { Unsigned, Signed, String };

  EventValue() = default;
  EventValue(unsigned char v) : EventValue(static_cast<unsigned long long>(v)) {}
  EventValue(unsigned short v) : EventValue(static_cast<unsigned long long>(v)) {}
  EventValue(unsigned v) : EventValue(static_cast<unsigned long long>(v)) {}
  EventValue(unsigned long v) : EventValue(static_cast<unsigned long long>(v)) {}
  EventValue(unsigned long long v) : kind_(Kind::Unsigned), bits_(v) {}
  EventValue(signed char v) : EventValue(static_cast<long long>(v)) {}
  EventValue(short v) : EventValue(static_cast<long long>(v)) {}
  EventValue(int v) : EventValue(static_cast<long long>(v)) {}
  EventValue(long v) : EventValue(static_cast<long long>(v)) {}
  EventValue(long long v) : kind_(Kind::Signed), bits_(static_cast<uint64_t>(v)) {}
  EventValue(const char* s) : kind_(Kind::String), text_(s ? s : "") {}
  EventValue(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
  EventValue(bool) = delete;  // say "yes"/"no" or 1/0 explicitly

  Kind GetKind() const { return kind_; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsInteger() const { return kind_ != Kind::String; }
  // The value as unsigned bits (two's complement for a negative signed value); 0 for a string.
  uint64_t Unsigned() const { return IsString() ? 0 : bits_; }
  int64_t Signed() const { return IsString() ? 0 : static_cast<int64_t>(bits_); }
  const std::string& Text() const { return text_; }

  friend bool operator==(const EventValue& a, const EventValue& b);
  // "0x1F" for an unsigned value, "-3" or "3" for a signed one, the string in double quotes.
  std::string Format() const;

 private:
  Kind kind_ = Kind::Unsigned;
  uint64_t bits_ = 0;
  std::string text_;
};

struct EventField {
  std::string name;
  EventValue value;
  friend bool operator==(const EventField&, const EventField&) = default;
};

struct Event {
  std::string device;  // "variables", "smbus", "superio", "oc_mailbox", "flash", ...
  std::string type;    // "request", "transaction", "config_write", "command", ...
  std::vector<EventField> fields;

  // Appends a field; returns the event so that fields chain.
  Event& Add(std::string name, EventValue value) {
    fields.push_back({std::move(name), std::move(value)});
    return *this;
  }
  // The named field, or null.
  const EventValue* Get(const std::string& name) const;
  // The named field as unsigned bits / text; 0 / "" when it is missing.
  uint64_t U(const std::string& name) const;
  std::string S(const std::string& name) const;

  friend bool operator==(const Event&, const Event&) = default;
  // "variables request command="read" name="Setup" offset=0x2 ..."
  std::string Format() const;
};

std::ostream& operator<<(std::ostream& out, const EventValue& value);
std::ostream& operator<<(std::ostream& out, const Event& event);
// gtest prints failing comparisons with these.
void PrintTo(const EventValue& value, std::ostream* out);
void PrintTo(const Event& event, std::ostream* out);

}  // namespace vboard
