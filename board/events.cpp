/*
 * Compares event values, looks up fields by name and renders events as text. U and S both search
 * through Get, so they share its choice among duplicate names. The stream operators and PrintTo
 * overloads all end in the Format methods, so a change there alters every printed form.
 */
#include "board/events.h"

#include <cstdio>
#include <ostream>

#include "board/bytes.h"

namespace vboard {

bool operator==(const EventValue& a, const EventValue& b) {
  if (a.IsString() || b.IsString()) {
    return a.IsString() && b.IsString() && a.text_ == b.text_;
  }
  if (a.kind_ == b.kind_) {
    return a.bits_ == b.bits_;
  }
  // One signed and one unsigned: equal when the signed one is not negative and the bits agree.
  const EventValue& s = a.kind_ == EventValue::Kind::Signed ? a : b;
  // Signed -1 and unsigned 0xFFFFFFFFFFFFFFFF have identical bits; only the sign test keeps them
  // unequal.
  return static_cast<int64_t>(s.bits_) >= 0 && a.bits_ == b.bits_;
}

std::string EventValue::Format() const {
  char text[32];
  switch (kind_) {
    case Kind::Unsigned:
      return Hex(bits_);
    case Kind::Signed:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bits_));
      return text;
    case Kind::String:
      break;
  }
  std::string quoted = "\"";
  for (const char c : text_) {
    // Escaping the backslash too keeps a quote inside the text distinct from the closing one.
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "\"";
}

// The first match wins. The pointer aims into fields, so a later Add may leave it dangling.
const EventValue* Event::Get(const std::string& name) const {
  for (const EventField& f : fields) {
    if (f.name == name) {
      return &f.value;
    }
  }
  return nullptr;
}

// A result of 0 can also mean a string field or a stored zero; Get tells a missing field apart.
uint64_t Event::U(const std::string& name) const {
  const EventValue* v = Get(name);
  return v ? v->Unsigned() : 0;
}

std::string Event::S(const std::string& name) const {
  const EventValue* v = Get(name);
  return v ? v->Text() : std::string();
}

std::string Event::Format() const {
  std::string text = device + " " + type;
  for (const EventField& f : fields) {
    text += " " + f.name + "=" + f.value.Format();
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const EventValue& value) {
  return out << value.Format();
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << "{" << event.Format() << "}";
}

void PrintTo(const EventValue& value, std::ostream* out) {
  *out << value;
}

void PrintTo(const Event& event, std::ostream* out) {
  *out << event;
}

}  // namespace vboard
