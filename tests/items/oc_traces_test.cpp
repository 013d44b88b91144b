// What the overclocking items trace on their success paths, line by line: the texts are fixed
// (tests/core/trace_texts_test.cpp holds the formats), and these cases hold which lines come,
// in which order and with which values, for one read and one write of each item class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/items/processor_fixture.h"
#include "tests/items/slot_calls.h"

// Each test file keeps its names to itself, also where several are compiled as one.
namespace oc_traces_test {

namespace {

// Slots of the items the cases call through; the ratio item at 29 depends on the selection made at
// 26 for what a write does.
constexpr uint32_t kGraphicsRatio = 25;
constexpr uint32_t kPerfSelect = 26;
constexpr uint32_t kPerfRatio = 29;
constexpr uint32_t kRing = 31;
constexpr uint32_t kAvx = 32;
constexpr uint32_t kCoreVoltage = 37;
constexpr uint32_t kDram = 38;

class OcTraceTest : public ProcessorTest {
 protected:
  // Returns a copy of the texts added while the operation ran, so building the next board cannot
  // invalidate it. The parameter is a plain function pointer: an operation cannot capture anything
  // and reaches the items through their slots.
  std::vector<std::string> TracesOf(void (*operation)()) {
    // The count is taken after the build, which keeps the lines traced during construction out of
    // the result.
    const size_t from = board->Debug().Texts().size();
    operation();
    const std::vector<std::string>& all = board->Debug().Texts();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
};

TEST_F(OcTraceTest, EachItemTracesItsSuccessPathInOrder) {
  struct Case {
    const char* what;
    void (*operation)();
    std::vector<std::string> lines;
  };
  // The regulator lines show a shift of 71 between index and value: index 0xBF (191) reads as 0x78
  // (120), and writing 100 sends 0xAB (171). Number formats differ by item: 39 becomes a decimal
  // 81 on the second controller, while the graphics write prints 29 as 1D without a prefix. An
  // empty list demands silence, as for the ring write.
  const Case cases[] = {
      {"regulator read, fixed mode",
       [] { GetItemInSlot(kCoreVoltage); },
       {"quilD0+ dCurrentIndex  : 0xBF, dID  : 0x3020027, ModeValue1  : 0x40\r\n",
        "quilD1+ dOutValue  : 0x78\r\n"}},
      {"regulator write, fixed mode",
       [] { SetItemInSlot(kCoreVoltage, 100, 0x02); },
       {"quilC0+ dCurrentIndex  : 0x64\r\n", "quilC1+ nVolIndex  : 0xAB\r\n"}},
      {"second controller read",
       [] { GetItemInSlot(kDram); },
       {"C_MISC_VOLTAGE::GetItem Start...\r\n",
        "C_MISC_VOLTAGE::GetItem: pStatus->value = 0x28\r\n"}},
      {"second controller write",
       [] { SetItemInSlot(kDram, 39, 0x02); },
       {"C_MISC_VOLTAGE::SetItem Start...\r\n", "C_MISC_VOLTAGE::SetItem nVolIndex = 81\r\n"}},
      {"core ratio read",
       [] { GetItemInSlot(kPerfRatio); },
       {"C_TURBO_RATIO_ITEM::GetItem  = 0x3060013, ItemStatus.value = 0x0\r\n",
        "C_TURBO_RATIO_ITEM::GetItem  = 0x15\r\n"}},
      {"core ratio staged",
       [] { SetItemInSlot(kPerfRatio, 10, 0x02); },
       {"C_TURBO_RATIO_ITEM::SetItem 0x3060013, pStatus->value = 0xA, pStatus->operation = 0x2\r\n",
        "C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0x0, SwPatchFlag = 0x0\r\n"}},
      {"core ratio apply commit",
       [] {
         // The selection 0xFF turns the following ratio write into a commit. With the selection at
         // 0, as in the staged case, the same call stops after two lines and the four VfItem lines
         // do not appear.
         SetItemInSlot(kPerfSelect, 0xFF, 0);
         SetItemInSlot(kPerfRatio, 0, 0x02);
       },
       {"C_TURBO_RATIO_ITEM::SetItem 0x3060013, pStatus->value = 0x0, pStatus->operation = 0x2\r\n",
        "C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0xFF, SwPatchFlag = 0x0\r\n",
        "VfItem.VfSettings.VoltageTargetMode  = 0x0\r\n",
        "VfItem.VfSettings.VoltageTarget  = 0x0\r\n", "VfItem.VfSettings.MaxOcRatio  = 0x0\r\n",
        "VfItem.VfSettings.VoltageOffset  = 0x0\r\n"}},
      {"graphics read",
       [] { GetItemInSlot(kGraphicsRatio); },
       {"[GT_RATIO_ITEM::GetItem]pStatus->value = 23 \r\n"}},
      {"graphics write",
       [] { SetItemInSlot(kGraphicsRatio, 29, 0); },
       {"[GT_RATIO_ITEM::SetItem]pStatus->value = 1D \r\n"}},
      {"ring write", [] { SetItemInSlot(kRing, 40, 0); }, {}},
      {"AVX read", [] { GetItemInSlot(kAvx); }, {"C_AVX_OFFSET_ITEM::GetItem\r\n"}},
      {"AVX write", [] { SetItemInSlot(kAvx, 3, 0); }, {"C_AVX_OFFSET_ITEM::SetItem\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new build, because a staged ratio or a changed selection would alter the
    // lines of the next one.
    Build();
    EXPECT_EQ(TracesOf(c.operation), c.lines);
  }
}

}  // namespace

}  // namespace oc_traces_test
