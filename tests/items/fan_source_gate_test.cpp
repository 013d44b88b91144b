// The fan sources take effect through the Super I/O's gate (bit 4 of register 0x28): the
// plug-in closes it before it programs a fan's source registers and opens it after, so each
// fan controller changes what it follows once, to the finished set, when the gate opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/items/group_rig.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace fan_source_gate_test {

namespace {

using vboard::Event;

constexpr uint32_t kSioFanSource = 80;
constexpr uint32_t kMultiSource = 81;
constexpr uint32_t kEnd = 0xFFFFFFFF;

Event Sources(unsigned bank, unsigned s1, unsigned s2, unsigned s3, unsigned several) {
  return {
      "fan_control",
      "sources",
      {{"bank", bank}, {"source1", s1}, {"source2", s2}, {"source3", s3}, {"several", several}}};
}

TEST(FanSourceGate, EachProgrammedFanFollowsItsFinishedSourcesOnceTheGateOpens) {
  struct Case {
    const char* name;
    uint32_t slot;
    std::vector<uint32_t> list;
    Event followed;
  };
  const Case cases[] = {
      // bank 0x08 from the board (0x01) to the CPU, the GPU and none
      {"list of two",
       kMultiSource,
       {2, 0x06030012, 0x0406002C, kEnd},
       Sources(0x08, 0x1C, 0x0B, 0x1F, 1)},
      {"one source", kMultiSource, {3, 0x06030012, kEnd}, Sources(0x09, 0x1C, 0x1F, 0x1F, 0)},
      {"fed temperature", kSioFanSource, {1, 45, kEnd}, Sources(0x01, 0x0B, 0x1F, 0x1F, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupRig rig(FanChain);
    const size_t mark = rig.Mark();
    std::vector<uint32_t> list = c.list;
    ItemStatus s{};
    s.buffer = list.data();
    s.bufferSize = static_cast<uint32_t>(4 * list.size());
    SlotSetItem(c.slot, &s);
    EXPECT_EQ(s.status, STATUS_DONE);
    EXPECT_EQ(rig.Events(mark, "fan_control"), std::vector<Event>{c.followed})
        << "one change, to the whole set: the gate was closed while the registers were written";
    // ... and it came when the gate opened again, the last Super I/O write.
    const std::vector<Event> all = rig.board().Log().Events(mark);
    size_t gateOpened = all.size();
    size_t followed = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == SioWrite(0x07, 0x28, 0x10)) {
        gateOpened = i;
      }
      if (all[i].device == "fan_control") {
        followed = i;
      }
    }
    EXPECT_LT(gateOpened, all.size());
    EXPECT_GT(followed, gateOpened);
  }
}

}  // namespace

}  // namespace fan_source_gate_test
