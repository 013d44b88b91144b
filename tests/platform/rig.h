// A board built from the default profile with overrides merged over it, active while the rig
// lives, with every plug-in global as at load. Every operation must release what it
// mapped, so the rig checks that no mapping is left open when it goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/firmware/acpi.h"
#include "core/plugin_state.h"
#include "platform/acpi.h"

class Rig {
 public:
  explicit Rig(const std::string& overrides = "{}")
      : board_(std::make_unique<vboard::Board>(vboard::Profile::Parse(overrides, "test profile"))),
        guard_(*board_) {
    ResetPluginState();
  }
  ~Rig() {
    EXPECT_EQ(board_->OpenMappingCount(), 0u) << "a mapping was left open";
    ResetPluginState();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  vboard::Board& board() { return *board_; }
  vboard::AcpiFirmware& acpi() { return *board_->Find<vboard::AcpiFirmware>(); }
  template <class T>
  T& Get() {
    return *board_->Find<T>();
  }
  std::vector<vboard::Access> Since(size_t mark) const { return board_->Log().Since(mark); }
  // The entries of one kind from a mark on.
  template <class T>
  std::vector<T> Of(size_t mark = 0) const {
    std::vector<T> out;
    for (const vboard::Access& a : board_->Log().Since(mark)) {
      if (const T* record = a.As<T>()) {
        out.push_back(*record);
      }
    }
    return out;
  }

 private:
  std::unique_ptr<vboard::Board> board_;
  vboard::ActiveBoardGuard guard_;
};
