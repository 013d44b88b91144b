// A fresh plug-in (every plug-in global as at load; no registrations) on the default board.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"
#include "tests/core/registered_ids.h"

class PluginTest : public ::testing::Test {
 protected:
  PluginTest() {
    ResetPluginState();
    Zolin_Forget();
  }
  ~PluginTest() override {
    ResetPluginState();
    Zolin_Forget();
  }
  const std::vector<std::string>& DebugTexts() { return board.Debug().Texts(); }
  std::vector<uint32_t> RegisteredIds() { return RegisteredItemIds(); }

  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
};
