// The firmware's UEFI variable store: name + vendor GUID -> bytes and attributes. Persists as
// variables.json in the board directory.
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

  // The JSON form of the profile's "variables" section and of variables.json: an object keyed
  // by variable name (or by any key, with the name in "name"), each
  //   {"guid": "...", "attributes": 7, "size": N, "bytes": {"21": 1, "0x30": "0x12"}}
  // where bytes not named are 0. Load replaces the store's contents; throws ProfileError
  // naming `origin` and the place (JSON pointers below `base`).
  void Load(const nlohmann::json& variables, const std::string& origin,
            const std::string& base = "/variables");
  nlohmann::json ToJson() const;
  // Saves the store as variables.json in the board directory when its contents differ from
  // what was loaded or last saved.
  void Persist(const std::filesystem::path& directory) override;
  bool Changed() const;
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
