// A plug-in at its load state over a board made from the default profile and the overrides,
// made active. On the way out no mapping may be left open, and the plug-in goes back to its load
// state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/board.h"
#include "core/plugin_state.h"
#include "host/zolin/zolin.h"

class PluginBoard {
 public:
  explicit PluginBoard(const std::string& overrides)
      : board_(std::make_unique<vboard::Board>(vboard::Profile::Parse(overrides, "test"))),
        guard_(*board_) {
    ResetPluginState();
    Zolin_Forget();
  }
  PluginBoard(const PluginBoard&) = delete;
  PluginBoard& operator=(const PluginBoard&) = delete;
  ~PluginBoard() {
    EXPECT_EQ(board_->OpenMappingCount(), 0u) << "a mapping was left open";
    ResetPluginState();
    Zolin_Forget();
  }
  vboard::Board& board() { return *board_; }

 private:
  std::unique_ptr<vboard::Board> board_;
  vboard::ActiveBoardGuard guard_;
};
