// A fresh plug-in (every plug-in global as at load; no registrations) on the default board.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"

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
  std::vector<uint32_t> RegisteredIds() {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < Zolin_Count(); ++i) {
      ItemDescriptor d{};
      Zolin_Describe(i, &d);
      ids.push_back(d.id);
    }
    return ids;
  }

  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
};
