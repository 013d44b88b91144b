/*
 * Checks how items bound to a UEFI variable field turn a ReadValue into a firmware request and a
 * value. One test feeds them answers wider than the field and expects the surplus cut off; the
 * other builds a set of bound classes and compares the one logged request with the expected name,
 * GUID, offset and width. Both build items by placement new over a stack buffer while an
 * ActiveBoardGuard is in scope, and reset the plug-in state before and after.
 */
#include <gtest/gtest.h>

#include <new>

#include "board/board.h"
#include "core/plugin_state.h"
#include "platform/variable.h"
#include "tests/items/board_state.h"

namespace {

constexpr EfiGuid kTestGuid = {
    0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// A firmware that answers the four bytes at the offset whatever the width, over a variable
// whose bytes 4 and 5 make 0x1234.
constexpr const char* kSloppyFirmware = R"({
  "variable_mailbox": {"answers_dword": true},
  "variables": {"Probe": {"guid": "11223344-5566-7788-99AA-BBCCDDEEFF00", "size": 8,
                          "bytes": {"4": "0x34", "5": "0x12", "7": "0x80"}}}
})";

TEST(VariableItemTest, ReadValueKeepsOnlyTheFieldsWidth) {
  vboard::Board board{vboard::Profile::Parse(kSloppyFirmware, "sloppy firmware")};
  vboard::ActiveBoardGuard guard{board};
  ResetPluginState();
  // Width 1 at offset 4 must cut the four-byte answer 0x80001234 to 0x34. Width 2 at offset 6
  // covers bytes 6 and 7, which hold 0x00 and 0x80, so the little-endian value is 0x8000.
  struct Case {
    uint32_t width;
    uint32_t offset;
    uint32_t value;
  } cases[] = {{1, 4, 0x34}, {2, 4, 0x1234}, {4, 4, 0x80001234}, {1, 7, 0x80}, {2, 6, 0x8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ItemDescriptor descriptor{};
    descriptor.id = 0x7F000001;
    alignas(C_VARIABLE_ITEM) unsigned char storage[sizeof(C_VARIABLE_ITEM)];
    auto* item =
        new (storage) C_VARIABLE_ITEM(&descriptor, u"Probe", &kTestGuid, c.width, c.offset);
    // The filler shows that ReadValue writes the whole dword: storing only one byte would leave
    // 0xDEADBE34 instead of 0x34.
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(item->ReadValue(&value));
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(board.OpenMappingCount(), 0u);
  ResetPluginState();
}

TEST(VariableItemTest, BoundClassesNameTheirVariables) {
  vboard::Board board{vboard::Profile::Default()};
  vboard::ActiveBoardGuard guard{board};
  ResetPluginState();
  ItemDescriptor descriptor{};
  descriptor.id = 0x7F000002;
  // The cases reuse this buffer one after another. It has the size of the base class, so the
  // derived classes must not add data members.
  alignas(8) unsigned char storage[sizeof(C_VARIABLE_ITEM)];
  constexpr const char* kSetup = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
  constexpr const char* kOcmr = "A3A3B874-7636-4182-BA1E-F52C584494E3";
  struct Case {
    C_VARIABLE_ITEM* (*make)(void*, const ItemDescriptor*);
    const char* name;
    const char* guid;
    unsigned offset;
    unsigned width;
    unsigned value;
  } cases[] = {
      {[](void* m, const ItemDescriptor* d) -> C_VARIABLE_ITEM* {
         return new (m) C_SETUP_ITEM(d, 1, 83);
       },
       "Setup", kSetup, 83, 1, 0x01},
      {[](void* m, const ItemDescriptor* d) -> C_VARIABLE_ITEM* {
         return new (m) C_FAN_SETUP_ITEM(d, 1, 35);
       },
       "VymoVentixSetupData", kSetup, 35, 1, 0x03},
      {[](void* m, const ItemDescriptor* d) -> C_VARIABLE_ITEM* {
         return new (m) C_OCMR_ITEM(d, 1, 49);
       },
       "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 49, 1, 0x01},
      {[](void* m, const ItemDescriptor* d) -> C_VARIABLE_ITEM* {
         return new (m) C_OCMR_AP_ITEM(d, 2, 14);
       },
       "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", kOcmr, 14, 2, 0x00FD},
  };
  for (const Case& c : cases) {
    // The mark is taken before construction, so a request sent by a constructor would also break
    // the comparison.
    const size_t mark = board.Log().Mark();
    C_VARIABLE_ITEM* item = c.make(storage, &descriptor);
    uint32_t value = 0;
    EXPECT_TRUE(item->ReadValue(&value));
    EXPECT_EQ(board.Log().Events(mark, "variables"),
              (std::vector<vboard::Event>{{"variables",
                                           "request",
                                           {{"command", "read"},
                                            {"name", c.name},
                                            {"guid", c.guid},
                                            {"offset", c.offset},
                                            {"width", c.width},
                                            {"value", c.value},
                                            {"outcome", "served"}}}}));
  }
  ResetPluginState();
}

}  // namespace
