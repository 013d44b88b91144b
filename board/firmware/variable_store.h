// The firmware's UEFI variable store: name + vendor GUID -> bytes and attributes. A board
// directory keeps it as variables.json (board/variable_file.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard {

struct Guid {
  std::array<uint8_t, 16> bytes{};  // in-memory (EFI_GUID) byte order
  // "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"; throws ProfileError on a malformed text.
  static Guid Parse(const std::string& text);
  std::string ToString() const;
  auto operator<=>(const Guid&) const = default;
};

class VariableStore : public Component {
 public:
  static constexpr ComponentTag kTag = "variable store";
  ComponentTag Tag() const override { return kTag; }
  struct Variable {
    std::vector<uint8_t> data;
    uint32_t attributes = 7;  // non-volatile, boot-service and run-time access
  };

  const char* Name() const override { return "variables"; }

  const Variable* Get(const std::u16string& name, const Guid& guid) const;
  Variable* Find(const std::u16string& name, const Guid& guid);
  void Set(const std::u16string& name, const Guid& guid, std::vector<uint8_t> data,
           uint32_t attributes);
  bool Remove(const std::u16string& name, const Guid& guid);
  const std::map<std::pair<std::u16string, Guid>, Variable>& All() const { return variables_; }

  using Variables = std::map<std::pair<std::u16string, Guid>, Variable>;
  // Replaces the store's contents with what was loaded; Changed() compares with it from now on.
  void Replace(Variables variables);
  // The contents differ from what was loaded or last saved.
  bool Changed() const;
  void MarkSaved() { saved_ = variables_; }
  std::string Summary() const override;

 private:
  std::map<std::pair<std::u16string, Guid>, Variable> variables_;
  // The contents as loaded or last saved. The firmware writes into variables in place, so a
  // change is found by comparing, not by marking.
  std::map<std::pair<std::u16string, Guid>, Variable> saved_;
};

// The store's file in a board directory.
constexpr const char* kVariablesFile = "variables.json";

// UTF-8 <-> UTF-16 for variable names (invalid sequences and lone surrogates become U+FFFD).
std::u16string WideName(const std::string& text);
std::string NarrowName(const std::u16string& wide);

}  // namespace vboard
