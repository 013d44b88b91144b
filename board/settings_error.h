// A model's settings that the board cannot carry out: a table that runs into another, a buffer
// outside board RAM. The error names the setting as the profile writes it ("/acpi/facs/address"),
// so that the one who composed the board can report it against its profile.
#pragma once

#include <stdexcept>
#include <string>

namespace vboard {

class SettingsError : public std::runtime_error {
 public:
  SettingsError(std::string where, const std::string& what)
      : std::runtime_error(what), where_(std::move(where)) {}
  const std::string& Where() const { return where_; }

 private:
  std::string where_;
};

}  // namespace vboard
