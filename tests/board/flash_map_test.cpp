// Reading a flash image's layout back trusts nothing in the image: the synthetic image reads
// as built, and damaged structures end a walk instead of running past the image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "board/bytes.h"
#include "board/firmware/flash.h"
#include "board/flash_map.h"

namespace vboard {
namespace {

TEST(FlashMap, SyntheticImageReadsAsBuilt) {
  const std::vector<uint8_t> image = BuildSyntheticFlash({});
  const nlohmann::json map = DescribeFlash(image.data(), image.size());
  ASSERT_EQ(map["volumes"].size(), 7u);
  for (const auto& v : map["volumes"]) {
    EXPECT_TRUE(v["checksum_ok"].get<bool>()) << v.dump();
    // Files start after the volume's 0x48-byte header, so that is where the first one is expected.
    uint64_t end = v["offset"].get<uint64_t>() + 0x48;
    for (const auto& f : v["files"]) {
      EXPECT_EQ(f["offset"].get<uint64_t>(), end) << "files follow one another: " << f.dump();
      // The next file starts at the next multiple of 8. A file at 0x48 of size 0x1D ends at 0x65,
      // and (0x65 + 7) & ~7 gives 0x68.
      end = (f["offset"].get<uint64_t>() + f["size"].get<uint64_t>() + 7) & ~uint64_t{7};
    }
    EXPECT_LE(end, v["offset"].get<uint64_t>() + v["length"].get<uint64_t>());
  }
  EXPECT_EQ(map["record_store"]["records"].size(), 4u);
}

TEST(FlashMap, DamagedStructuresEndTheWalk) {
  // Each offset is a structure's start plus the field's position in it: the volume at 0xF00000 has
  // its length at 32 and its checksum at 50, and its first file at 0xF00048 has its size at 20.
  const struct {
    const char* what;
    uint32_t offset;
    uint32_t value;
    const char* check;
  } cases[] = {
      {"a volume longer than the image", 0xF00000 + 32, 0x200000, "volume"},
      {"a header checksum that does not add up", 0xF00000 + 50, 0x1234, "checksum"},
      {"a file longer than its volume", 0xF00048 + 20, 0xFFFFFF, "files"},
      {"a record longer than the store", 0x564008 + 4, 0x7FFFFFFF, "records"},
  };
  for (const auto& c : cases) {
    // The image is rebuilt for each case so that one damage does not hide or add to another.
    std::vector<uint8_t> image = BuildSyntheticFlash({});
    Store32(image.data() + c.offset, c.value);
    const nlohmann::json map = DescribeFlash(image.data(), image.size());
    const auto& top = map["volumes"].back();
    const std::string check = c.check;
    // A damaged volume stays in the list and is marked bad. Changing the length also upsets the
    // header's sum, so both cases end at the same flag.
    if (check == "volume" || check == "checksum") {
      EXPECT_FALSE(top["checksum_ok"].get<bool>()) << c.what;
    } else if (check == "files") {
      EXPECT_TRUE(top["files"].empty()) << c.what;
    } else {
      // The damaged record is the first, so the walk ends before any of the four records is
      // listed.
      EXPECT_TRUE(map["record_store"]["records"].empty()) << c.what;
    }
  }
}

// 64 bytes are fewer than the 0x48 (72) of a volume header. The map is const, so indexing cannot
// add a missing key: the absent structures must be present as nulls.
TEST(FlashMap, ImagesTooSmallForAnyStructureHaveNone) {
  const std::vector<uint8_t> tiny(64, 0xFF);
  const nlohmann::json map = DescribeFlash(tiny.data(), tiny.size());
  EXPECT_TRUE(map["volumes"].empty());
  EXPECT_TRUE(map["record_store"].is_null());
  EXPECT_TRUE(map["boot_block"].is_null());
  EXPECT_TRUE(map["bsa"].is_null());
}

}  // namespace
}  // namespace vboard
