// One item group built on a fresh plug-in over a board made from the default profile with
// overrides merged over it. The board's chip models are reached through the rig.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/events.h"
#include "core/plugin_state.h"
#include "core/registry.h"
#include "host/zolin/zolin.h"

class GroupRig {
 public:
  GroupRig(GroupChainFn chain, const std::string& overrides = "{}")
      : board_(std::make_unique<vboard::Board>(vboard::Profile::Parse(overrides, "test profile"))),
        guard_(*board_) {
    ResetPluginState();
    Zolin_Forget();
    RunGroupChain(chain);
  }
  ~GroupRig() {
    EXPECT_EQ(board_->OpenMappingCount(), 0u) << "a mapping was left open";
    ResetPluginState();
    Zolin_Forget();
  }
  GroupRig(const GroupRig&) = delete;
  GroupRig& operator=(const GroupRig&) = delete;

  vboard::Board& board() { return *board_; }
  size_t Mark() const { return board_->Log().Mark(); }
  std::vector<vboard::Event> Events(size_t mark, const std::string& device) const {
    return board_->Log().Events(mark, device);
  }
  // Register reads and writes of the Super I/O chip, without the key and select events.
  std::vector<vboard::Event> SioAccesses(size_t mark) const {
    std::vector<vboard::Event> out;
    for (const vboard::Event& e : Events(mark, "superio")) {
      if (e.type == "config_read" || e.type == "config_write") {
        out.push_back(e);
      }
    }
    return out;
  }
  // Debug texts from index `from` on.
  std::vector<std::string> Traces(size_t from = 0) const {
    const auto& all = board_->Debug().Texts();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  size_t TraceMark() const { return board_->Debug().Texts().size(); }

 private:
  std::unique_ptr<vboard::Board> board_;
  vboard::ActiveBoardGuard guard_;
};

inline vboard::Event SioRead(unsigned device, unsigned reg, unsigned value) {
  return {"superio", "config_read", {{"device", device}, {"register", reg}, {"value", value}}};
}
inline vboard::Event SioWrite(unsigned device, unsigned reg, unsigned value) {
  return {"superio", "config_write", {{"device", device}, {"register", reg}, {"value", value}}};
}
inline vboard::Event HwmRead(unsigned bank, unsigned reg, unsigned value) {
  return {"hwm", "read", {{"bank", bank}, {"register", reg}, {"value", value}}};
}
inline vboard::Event HwmWrite(unsigned bank, unsigned reg, unsigned value) {
  return {"hwm", "write", {{"bank", bank}, {"register", reg}, {"value", value}}};
}
