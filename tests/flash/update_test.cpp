// The update run: the region plan, block counting, the BSA_ carry, the record-store merge, the
// flash commands and their failures, progress reports.
#include <gtest/gtest.h>

#include <cstdio>

#include "board/firmware/variable_store.h"
#include "tests/flash/flash_fixture.h"

namespace flashtest {
namespace {

using namespace orveflash;
using L = vboard::SyntheticFlashLayout;
using Codes = std::vector<uint8_t>;

// Offsets of the flash writes (or erases) the firmware served, in order.
std::vector<uint32_t> CommandOffsets(FlashBoard& fb, const char* service, size_t mark) {
  // Collects requests whatever their status, so a command that failed still appears. The failure
  // test relies on this to show that the run went on.
  std::vector<uint32_t> offsets;
  for (const vboard::Event& e : fb.FlashEvents(service, mark)) {
    offsets.push_back(static_cast<uint32_t>(e.U("offset")));
  }
  return offsets;
}

std::vector<uint32_t> Blocks(uint32_t offset, uint32_t length) {
  std::vector<uint32_t> blocks;
  // Half-open range in 4 KB steps: offset 0x564000 with length 0x4000 gives 0x564000, 0x565000,
  // 0x566000 and 0x567000.
  for (uint32_t b = offset; b < offset + length; b += 0x1000) {
    blocks.push_back(b);
  }
  return blocks;
}

std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> all;
  for (const auto& p : parts) {
    // Keeps the order of the parts, because the module's write order is not address order.
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// What a check of all regions puts out, in order; 0xF9 comes before 0xF8. An update puts out fewer
// codes, as it skips regions that are equal.
const Codes kAllRegions = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xF8, 0xFE, 0xFF};

// An update case: what the new image changes, the flags, and what the board saw.
TEST(FlashUpdateRun, RegionPlanTable) {
  // One row drives a check and then an update with the same flags and capsule. The check's block
  // count covers every planned region, equal or not, while updateWrites lists the blocks really
  // sent.
  struct Case {
    const char* name;
    void (*changeImage)(uint8_t* image);
    uint32_t flags;
    int32_t checkBlocks;
    Codes checkPost;
    Codes updatePost;
    std::vector<uint32_t> updateWrites;
    bool earlyErase;
    bool flashBecomesImage;
  };
  auto none = [](uint8_t*) {};
  // The upper half, 0x530000, is written before the lower half, 0x500000: 48 + 48 = 96 blocks,
  // reported under the codes 0xF6 and 0xF7.
  const auto region6 = Concat({Blocks(0x530000, 0x30000), Blocks(0x500000, 0x30000)});
  const auto store = Blocks(L::kRecordStore, L::kRecordStoreSize);
  // Region 6 and the record store are rewritten even when the image is identical; other regions
  // are written when they differ. The counts follow the plan: 2768 blocks plus 4 for the record
  // store, or plus 16 when UF_FULL_NV_REGION takes the whole 64 KB at 0x560000. Without an SICF
  // record the store's 4 blocks drop out and its old contents stay, so the flash does not become
  // the image.
  const Case cases[] = {
      {"identical image",
       none,
       0,
       2768 + 4,
       kAllRegions,
       {0xF0, 0xF6, 0xF7, 0xFE, 0xFF},
       Concat({region6, store}),
       true,
       true},
      {"region 4 differs",
       [](uint8_t* image) { image[0x5A0123] ^= 0x55; },
       0,
       2772,
       kAllRegions,
       {0xF0, 0xF4, 0xF6, 0xF7, 0xFE, 0xFF},
       Concat({Blocks(0x590000, 0x110000), region6, store}),
       true,
       true},
      {"region 1 differs (read through the top window)",
       [](uint8_t* image) { image[0xFFFFFF] ^= 1; },
       0,
       2772,
       kAllRegions,
       {0xF0, 0xF1, 0xF6, 0xF7, 0xFE, 0xFF},
       Concat({Blocks(0xF00000, 0x100000), region6, store}),
       true,
       true},
      {"UF_SKIP_MAIN_REGIONS alone",
       [](uint8_t* image) { image[0x5A0123] ^= 0x55; },
       UF_SKIP_MAIN_REGIONS,
       4,
       {0xF0, 0xFE, 0xFF},
       {0xF0, 0xFE, 0xFF},
       store,
       false,
       false},
      {"UF_SKIP_MAIN_REGIONS | UF_NO_BSA_KEEP, region 7 differs",
       [](uint8_t* image) { image[0x6B0000] = 0x12; },
       UF_SKIP_MAIN_REGIONS | UF_NO_BSA_KEEP,
       64 + 4,
       {0xF0, 0xF9, 0xFE, 0xFF},
       {0xF0, 0xF9, 0xFE, 0xFF},
       Concat({Blocks(0x6A0000, 0x40000), store}),
       false,
       true},
      {"UF_SKIP_MAIN_REGIONS | UF_NO_BSA_KEEP, region 7 equal",
       none,
       UF_SKIP_MAIN_REGIONS | UF_NO_BSA_KEEP,
       64 + 4,
       {0xF0, 0xF9, 0xFE, 0xFF},
       {0xF0, 0xFE, 0xFF},
       store,
       false,
       true},
      {"UF_SKIP_MAIN_REGIONS | UF_CLEAR_NV",
       none,
       UF_SKIP_MAIN_REGIONS | UF_CLEAR_NV,
       96 + 4,
       {0xF0, 0xF6, 0xF7, 0xFE, 0xFF},
       {0xF0, 0xF6, 0xF7, 0xFE, 0xFF},
       Concat({region6, store}),
       false,
       true},
      {"UF_FULL_NV_REGION",
       none,
       UF_FULL_NV_REGION,
       2768 + 16,
       {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xF8, 0xFA, 0xFF},
       {0xF0, 0xF6, 0xF7, 0xFA, 0xFF},
       Concat({region6, Blocks(0x560000, 0x10000)}),
       true,
       true},
      {"no SICF record in the image: region 10 left out",
       [](uint8_t* image) {
         vboard::WriteRecordStore(image + L::kRecordStore, {{"PLAT", {1, 2, 3}}});
       },
       0,
       2768,
       {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xF8, 0xFF},
       {0xF0, 0xF6, 0xF7, 0xFF},
       region6,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb;
    auto capsule = fb.CapsuleOfFlash();
    // The capsule was copied from the flash, so the two differ in nothing but what this call
    // changes.
    c.changeImage(capsule.data() + kCapsuleHeaderSize);
    ULOX_caller_id = kSelfWriting;

    size_t mark = fb.Mark();
    const CallResult check = Check(capsule, c.flags);
    ASSERT_EQ(check.result, 0u);
    EXPECT_EQ(check.blockCount, c.checkBlocks);
    EXPECT_EQ(fb.PostCodes(mark), c.checkPost);
    EXPECT_EQ(fb.Smis(0x22, mark) + fb.Smis(0x23, mark) + fb.Smis(0x20, mark) + fb.Smis(0x24, mark),
              0u)
        << "a check sends no flash command";

    // A new mark keeps the check's POST codes out of the update's.
    mark = fb.Mark();
    const CallResult update = Update(capsule, c.flags);
    EXPECT_EQ(update.result, 0u);
    EXPECT_EQ(update.message, "BIOS update successfully completed. ");
    // The counter reaches zero although equal regions were skipped, so skipped blocks are taken
    // off as well.
    EXPECT_EQ(update.blockCount, 0);
    EXPECT_EQ(fb.PostCodes(mark), c.updatePost);
    EXPECT_EQ(CommandOffsets(fb, "write", mark), c.updateWrites);
    const auto erases = CommandOffsets(fb, "erase", mark);
    // The early erase starts at 0x500000 and region 6's own erase at 0x530000. This difference in
    // order is what tells the two apart when the list begins with region 6.
    const auto early = Concat({Blocks(0x500000, 0x30000), Blocks(0x530000, 0x30000)});
    const bool erasedEarly =
        erases.size() >= early.size() && std::equal(early.begin(), early.end(), erases.begin());
    EXPECT_EQ(erasedEarly, c.earlyErase);
    // For an identical image there are 96 early erases and 96 + 4 later ones; taking off the early
    // 96 leaves 100, the number of writes.
    EXPECT_EQ(erases.size() - (erasedEarly ? early.size() : 0), c.updateWrites.size())
        << "one erase per written block";
    // The flash now holds the image, with the merged record store.
    EXPECT_EQ(std::memcmp(fb.Flash().data(), capsule.data() + kCapsuleHeaderSize, 0x1000000) == 0,
              c.flashBecomesImage);
  }
}

TEST(FlashUpdateRun, CountsDownDuringTheUpdateAndMarksTheRunInCmos) {
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  ULOX_caller_id = kSelfWriting;
  ASSERT_EQ(Check(capsule).result, 0u);
  ASSERT_EQ(ULOX_block_count, 2772);
  // Static so that the captureless callback can reach them, and cleared below because they survive
  // a repeated run in the same process.
  static std::vector<int32_t> seen;
  static std::vector<FlashProgressRecord> records;
  seen.clear();
  records.clear();
  FlashProgressCallback callback = [](const FlashProgressRecord* record) {
    // Both vectors grow together, so an index into records also finds the block count at that
    // moment.
    seen.push_back(ULOX_block_count);
    // The record is copied, so the assertions after the run do not depend on the pointer still
    // being good.
    records.push_back(*record);
  };
  const size_t mark = fb.Mark();
  ASSERT_EQ(Update(capsule, 0, reinterpret_cast<uintptr_t>(callback)).result, 0u);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().command, 0x20);
  EXPECT_EQ(records.back().command, 0x24);
  EXPECT_EQ(records.front().transferAddress, 0x7EE01000u) << "the firmware's transfer buffer";
  // The first write report comes after the early erase and the equal regions 1-5.
  auto firstWrite = std::find_if(records.begin(), records.end(),
                                 [](const FlashProgressRecord& r) { return r.command == 0x23; });
  ASSERT_NE(firstWrite, records.end());
  EXPECT_EQ(firstWrite->flashOffset, 0x530000u);
  EXPECT_EQ(firstWrite->length, 0x1000u);
  // The checksum is the bitwise complement of the wrapping 32-bit sum over the block's 1024 words.
  // The image starts 0x1000 into the capsule, hence the extra offset.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 0x1000; i += 4) {
    sum += Load32(capsule.data() + 0x1000 + 0x530000 + i);
  }
  EXPECT_EQ(firstWrite->checksum, ~sum);
  // Regions 1 to 5 are equal and take off 256 + 368 + 192 + 272 + 16 = 1104 blocks. With the block
  // being written, 2772 - 1104 - 1 = 1667 remain, so the 96 early erases are not counted.
  EXPECT_EQ(seen[static_cast<size_t>(firstWrite - records.begin())],
            2772 - (256 + 368 + 192 + 272 + 16) - 1);
  EXPECT_EQ(ULOX_block_count, 0);
  // Index 0x6E holds 0x5A while the run is open and returns to 0 at its end.
  EXPECT_EQ(fb.CmosWrites(mark),
            (std::vector<std::pair<uint8_t, uint8_t>>{{0x6E, 0x5A}, {0x78, 0}, {0x6E, 0}}));
}

// A failed erase or write puts its POST code out and the run goes on with every other block;
// the result then says that the flash was not written as asked, naming the first failure.
TEST(FlashUpdateRun, FailingFlashCommandsFailTheUpdate) {
  struct Case {
    const char* name;
    const char* profile;
    bool topDiffers;  // the image differs in region 1, which holds the identity block
    Codes post;
    const char* message;
    uint32_t laterCheck;  // what a check on the board answers afterwards
  };
  // A failed erase puts out 0xCC and a failed write 0xDD, after the code of the region being
  // worked on. Sector 0x531000 is erased twice, so its failure shows once before 0xF6 and once
  // after it. In the two identity block rows a failed write leaves the sector erased and the board
  // unrecognised, while a failed erase leaves the old block readable.
  const Case cases[] = {
      {"erase in region 6 (early erase and region erase fail)",
       R"({"firmware": {"failing_erases": ["0x531000"]}})", false,
       Codes{0xF0, 0xCC, 0xF6, 0xCC, 0xF7, 0xFE, 0xFF}, "Failed to erase BIOS flash.", 0},
      {"write in region 6", R"({"firmware": {"failing_writes": ["0x532000"]}})", false,
       Codes{0xF0, 0xF6, 0xDD, 0xF7, 0xFE, 0xFF}, "Failed to write BIOS flash.", 0},
      {"write in the record store", R"({"firmware": {"failing_writes": ["0x567000"]}})", false,
       Codes{0xF0, 0xF6, 0xF7, 0xFE, 0xDD, 0xFF}, "Failed to write BIOS flash.", 0},
      {"erase first, write later: the erase is named",
       R"({"firmware": {"failing_erases": ["0x531000"], "failing_writes": ["0x532000"]}})", false,
       Codes{0xF0, 0xCC, 0xF6, 0xCC, 0xDD, 0xF7, 0xFE, 0xFF}, "Failed to erase BIOS flash.", 0},
      {"write of the identity block: the board refuses the next check",
       R"({"firmware": {"failing_writes": ["0xFF0000"]}})", true,
       Codes{0xF0, 0xF1, 0xDD, 0xF6, 0xF7, 0xFE, 0xFF}, "Failed to write BIOS flash.",
       kResultNoBootBlock},
      {"erase of the identity block: the old block stays",
       R"({"firmware": {"failing_erases": ["0xFF0000"]}})", true,
       Codes{0xF0, 0xF1, 0xCC, 0xF6, 0xF7, 0xFE, 0xFF}, "Failed to erase BIOS flash.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb(c.profile);
    auto capsule = fb.CapsuleOfFlash();
    if (c.topDiffers) {
      // The last byte lies outside the identity block at 0xFF0000. It makes region 1 differ, so
      // that all its 256 blocks are sent, while the image's identity stays valid.
      capsule[kCapsuleHeaderSize + 0xFFFFFF] ^= 1;
    }
    ULOX_caller_id = kSelfWriting;
    ASSERT_EQ(Check(capsule, UF_SET_FTM_ACTIVE).result, 0u) << "a check sends no flash command";
    const size_t mark = fb.Mark();
    const CallResult r = Update(capsule, UF_SET_FTM_ACTIVE);
    EXPECT_EQ(r.result, kResultFlashFailed);
    EXPECT_EQ(r.message, c.message);
    EXPECT_STREQ(ULOX_message, c.message);
    // Failed blocks are counted off too, so a caller watching the counter still sees the run
    // finish.
    EXPECT_EQ(r.blockCount, 0);
    EXPECT_EQ(fb.PostCodes(mark), c.post);
    // Every block of the plan was still sent, the run was closed, and the FTM flag that only a
    // successful update sets is left alone.
    const auto region6 = Concat({Blocks(0x530000, 0x30000), Blocks(0x500000, 0x30000)});
    const auto top = c.topDiffers ? Blocks(0xF00000, 0x100000) : std::vector<uint32_t>{};
    EXPECT_EQ(CommandOffsets(fb, "write", mark),
              Concat({top, region6, Blocks(L::kRecordStore, L::kRecordStoreSize)}));
    EXPECT_EQ(fb.Smis(0x24, mark), 1u);
    // The run mark is cleared after a failure as well, and must be the last CMOS write.
    EXPECT_EQ(fb.CmosWrites(mark).back(), (std::pair<uint8_t, uint8_t>{0x6E, 0}));
    // UF_SET_FTM_ACTIVE was passed to both calls, so silence on 0xEF is due to the failed result.
    EXPECT_EQ(fb.Smis(0xEF, mark), 0u);
    EXPECT_EQ(Check(capsule).result, c.laterCheck);
  }
}

TEST(FlashUpdateRun, ClearNvIsSentInChecksToo) {
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  ULOX_caller_id = kSelfWriting;
  ASSERT_EQ(Check(capsule, UF_CLEAR_NV).result, 0u);
  // The request is sent during the check, before any update. Callers that pass UF_CLEAR_NV to a
  // check must expect this effect on the board.
  EXPECT_EQ(fb.Smis(0x21), 1u);
  EXPECT_EQ(fb.Firmware().ClearNvRequests(), 1u);
  EXPECT_EQ(fb.Smis(0x20), 0u);
}

// The running firmware's BSA_ block goes into the new image when both have the same length.
TEST(FlashUpdateRun, BsaBlockCarry) {
  struct Case {
    const char* name;
    uint32_t imageLength;
    uint32_t flags;
    bool carried;
  };
  // In the last row 0x40000 bytes of data plus the 8-byte block header cannot fit in the 256 KB
  // area, so following that length would run past it.
  const Case cases[] = {
      {"equal lengths", L::kBsaLength, 0, true},
      {"different lengths", L::kBsaLength + 4, 0, false},
      {"UF_NO_BSA_KEEP", L::kBsaLength, UF_NO_BSA_KEEP, false},
      {"length past the 256 KB area", 0x40000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb;
    auto capsule = fb.CapsuleOfFlash();
    uint8_t* imageBsa = capsule.data() + kCapsuleHeaderSize + L::kBsaBlock;
    // The block's length sits 4 bytes in, after the signature, and its data begins at 8.
    Store32(imageBsa + 4, c.imageLength);
    std::memset(imageBsa + 8, 0xA5, 0x1000);
    // The check edits the caller's capsule in place, so the original bytes have to be saved
    // beforehand.
    const std::vector<uint8_t> before(imageBsa, imageBsa + 8 + 0x1000);
    ULOX_caller_id = kSelfWriting;
    ASSERT_EQ(Check(capsule, c.flags).result, 0u);
    const uint8_t* flashBsa = fb.FlashAt(L::kBsaBlock);
    if (c.carried) {
      EXPECT_EQ(std::memcmp(imageBsa + 8, flashBsa + 8, L::kBsaLength), 0);
      EXPECT_EQ(imageBsa[8 + L::kBsaLength], 0xA5) << "only N bytes are carried";
    } else {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), imageBsa));
    }
  }
}

TEST(FlashUpdateRun, BsaCarryMakesARegionThatDiffersOnlyThereEqual) {
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  // The length field is left alone, so the check carries the flash's block over this change. The
  // update gets the same capsule and finds the region equal, which is why 0xF9 is missing from its
  // codes.
  std::memset(capsule.data() + kCapsuleHeaderSize + L::kBsaBlock + 8, 0x11, L::kBsaLength);
  ULOX_caller_id = kSelfWriting;
  ASSERT_EQ(Check(capsule).result, 0u);
  const size_t mark = fb.Mark();
  ASSERT_EQ(Update(capsule).result, 0u);
  EXPECT_EQ(fb.PostCodes(mark), (Codes{0xF0, 0xF6, 0xF7, 0xFE, 0xFF}));
}

// The merged store: the flash's records other than "SICF", in their order, then the image's
// one "SICF" record.
TEST(FlashUpdateRun, RecordStoreMerge) {
  using Records = std::vector<vboard::FlashRecord>;
  auto bytes = [](size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); };
  FlashBoard fb;
  // Two SICF records with others around them: both must vanish from the merged store without
  // disturbing the order of the rest.
  vboard::WriteRecordStore(fb.FlashAt(L::kRecordStore), {{"AAAA", bytes(5, 1)},
                                                         {"SICF", bytes(8, 2)},
                                                         {"BBBB", bytes(12, 3)},
                                                         {"SICF", bytes(3, 4)},
                                                         {"CCCC", bytes(1, 5)}});
  // Taken after the flash store is rewritten, so the capsule differs from the flash in the record
  // store alone.
  auto capsule = MakeCapsule(fb.Flash());
  uint8_t* imageStore = capsule.data() + kCapsuleHeaderSize + L::kRecordStore;
  vboard::WriteRecordStore(imageStore, {{"DDDD", bytes(4, 6)}, {"SICF", bytes(6, 7)}});
  // Gives the image's store a header of its own, so the header comparison below can tell whose
  // header was kept.
  std::memcpy(imageStore, "NEWH", 4);
  ULOX_caller_id = kSelfWriting;
  uint32_t size = 0x1000000;
  std::vector<uint8_t> unused(size);
  // The refused read-back still sets up the mailbox. Blocks the module keeps between calls are
  // therefore in the baseline already, and a merge buffer that was not freed would stand out.
  ASSERT_EQ(ULOX_get_bios_image(unused.data(), &size), kResultBackupRefused);
  const size_t blocksHeld = fb.Board().Allocator().Outstanding();
  ASSERT_EQ(Check(capsule).result, 0u);
  EXPECT_EQ(ULOX_block_count, 2772);
  EXPECT_EQ(fb.Board().Allocator().Outstanding(), blocksHeld) << "the merge buffer is given back";
  // Read from the capsule, where the check has merged the records in place.
  const Records merged = vboard::ReadRecordStore(imageStore);
  const Records expected = {
      {"AAAA", bytes(5, 1)}, {"BBBB", bytes(12, 3)}, {"CCCC", bytes(1, 5)}, {"SICF", bytes(6, 7)}};
  ASSERT_EQ(merged.size(), expected.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(merged[i].signature, expected[i].signature);
    EXPECT_EQ(merged[i].data, expected[i].data);
  }
  EXPECT_EQ(std::memcmp(imageStore, fb.FlashAt(L::kRecordStore), 8), 0) << "the flash's header";
  // An 8-byte store header, then 8 bytes of record header plus data rounded up to 4: 5 becomes 8,
  // 12 stays, 1 becomes 4 and 6 becomes 8. That is 8 + 16 + 20 + 12 + 16 = 72, and the rest of the
  // store must be 0xFF.
  const uint32_t used = 8 + (8 + 8) + (8 + 12) + (8 + 4) + (8 + 8);
  EXPECT_TRUE(
      std::all_of(imageStore + used, imageStore + 0x4000, [](uint8_t b) { return b == 0xFF; }));

  const size_t mark = fb.Mark();
  ASSERT_EQ(Update(capsule).result, 0u);
  // The store is written last, in its own mode, and ends with the 4 KB block at 0x567000.
  EXPECT_EQ(
      fb.FlashEvents("write", mark).back(),
      (vboard::Event{
          "flash",
          "write",
          {{"offset", 0x567000}, {"length", 0x1000}, {"mode", "record store"}, {"status", 0}}}));
  EXPECT_EQ(std::memcmp(fb.FlashAt(L::kRecordStore), imageStore, 0x4000), 0);
}

// Records whose lengths would steer the merge past the 16 KB store.
TEST(FlashUpdateRun, RecordStoreMergeNeverPassesTheStore) {
  struct Case {
    const char* name;
    void (*prepare)(uint8_t* flashStore, uint8_t* imageStore);
    bool merged;
  };
  const Case cases[] = {
      {"flash records and SICF overflow 16 KB",
       [](uint8_t* flashStore, uint8_t* imageStore) {
         // Data of 0x3000 + 0x1000 would just fill the store, but the store header and two record
         // headers add 24 bytes: 0x4018 exceeds 0x4000.
         vboard::WriteRecordStore(flashStore, {{"BIG1", std::vector<uint8_t>(0x3000, 1)}});
         vboard::WriteRecordStore(imageStore, {{"SICF", std::vector<uint8_t>(0x1000, 2)}});
       },
       false},
      {"SICF record length runs past the store",
       [](uint8_t*, uint8_t* imageStore) {
         vboard::WriteRecordStore(imageStore, {{"SICF", {1, 2, 3, 4}}});
         // Offset 12 is the first record's length field: 8 bytes of store header, then the 4-byte
         // signature.
         Store32(imageStore + 12, 0x5000);
       },
       false},
      {"flash record length runs past the store: the walk ends there",
       [](uint8_t* flashStore, uint8_t* imageStore) {
         vboard::WriteRecordStore(flashStore, {{"AAAA", {1}}, {"BBBB", {2}}});
         // AAAA takes 8 + 4 = 12 bytes, so BBBB starts at 20. Its end, 28 + 0xFFFFFFF0, wraps to
         // 12 in 32 bits and would then look as if it lay inside the store.
         Store32(flashStore + 8 + 12 + 4, 0xFFFFFFF0u);  // BBBB's length
         vboard::WriteRecordStore(imageStore, {{"SICF", {9}}});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashBoard fb;
    auto capsule = fb.CapsuleOfFlash();
    uint8_t* imageStore = capsule.data() + kCapsuleHeaderSize + L::kRecordStore;
    // Runs after the capsule is made, so changes to the flash store do not reach the image's copy.
    c.prepare(fb.FlashAt(L::kRecordStore), imageStore);
    const std::vector<uint8_t> before(imageStore, imageStore + 0x4000);
    ULOX_caller_id = kSelfWriting;
    ASSERT_EQ(Check(capsule).result, 0u);
    // A merge that is given up drops the store's 4 blocks from the plan, 2772 - 4 = 2768, and the
    // check still succeeds with the image's store untouched.
    EXPECT_EQ(ULOX_block_count, c.merged ? 2772 : 2768);
    if (!c.merged) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), imageStore));
    } else {
      const auto records = vboard::ReadRecordStore(imageStore);
      // BBBB is dropped with its bad length, while AAAA before it is kept and the image's SICF is
      // appended.
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0].signature, "AAAA");
      EXPECT_EQ(records[1].signature, "SICF");
    }
  }
}

TEST(FlashUpdateRun, FtmActiveFlagAfterASuccessfulUpdate) {
  FlashBoard fb;
  auto capsule = fb.CapsuleOfFlash();
  ULOX_caller_id = kSelfWriting;
  ASSERT_EQ(Check(capsule, UF_SET_FTM_ACTIVE).result, 0u);
  EXPECT_EQ(fb.Smis(0xEF), 0u) << "not after a check";
  ASSERT_EQ(Update(capsule, UF_SET_FTM_ACTIVE).result, 0u);
  // Counted from the start of the test, so it also shows that neither call sent a second request.
  EXPECT_EQ(fb.Smis(0xEF), 1u);
  auto* store = fb.Board().Find<vboard::VariableStore>();
  ASSERT_NE(store, nullptr);
  const auto* flag = store->Get(vboard::WideName("FTMActiveFlag"),
                                vboard::Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2"));
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->data, std::vector<uint8_t>{1});
  // In UEFI terms 7 is 1 + 2 + 4: non-volatile, with boot-service and runtime access, so the flag
  // outlives a restart.
  EXPECT_EQ(flag->attributes, 7u);
  // The flash mailbox's four buffers stay mapped, with the FADT copy, DSDT and table that QOLT
  // was found through; nothing of the variable-write mailbox or the flash channel is left.
  EXPECT_EQ(fb.Board().OpenMappingCount(), 7u);
}

}  // namespace
}  // namespace flashtest
