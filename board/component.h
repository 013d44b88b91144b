// What hangs on the board: chips and firmware services, found by tag and saved on request.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vboard {

// Everything that hangs on the board (chips, firmware handlers) is a Component: built from the
// profile when the board is built, asked to save its persistent state into the board
// directory.
//
// Board::Find<T> looks a component up by its class's tag, without RTTI. A class that tests or
// other models look up declares its own tag and returns it:
//   static constexpr ComponentTag kTag = "cmos";
//   ComponentTag Tag() const override { return kTag; }
using ComponentTag = std::string_view;

class Component {
 public:
  virtual ~Component() = default;
  virtual ComponentTag Tag() const { return {}; }
  virtual const char* Name() const = 0;
  // Writes a file only when the state it holds changed since it was loaded or last saved, each
  // by WriteFileAtomically; throws SaveError when it cannot.
  virtual void Persist(const std::filesystem::path& /*directory*/) {}
  // One line for the board summary.
  virtual std::string Summary() const { return {}; }
};

}  // namespace vboard
