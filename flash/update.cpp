/*
 * Writes a firmware image to the flash region by region, or goes through the same steps as a check
 * run, and reads the flash back. RunUpdate gets the image from the capsule checks, patches it in
 * place with data of the running firmware, then walks the region plan and finally the NV area. A
 * check run stores its block count per region, and a later update in the same process subtracts
 * the counts of regions it leaves alone, so the check has to come first. RunUpdate expects an open
 * flash channel and filled CurrentCall flags, while ReadBackFlash opens and closes the channel
 * itself.
 */
#include "flash/update.h"

#include "flash/channel.h"
#include "flash/checks.h"
#include "flash/exports/build_data.h"
#include "flash/mailbox.h"
#include "flash/orveflash.h"
#include "platform/le_bytes.h"

namespace orveflash {

// The rows do not overlap and together cover 0x500000 to the end of the flash, except 0x560000 to
// 0x58FFFF. Regions 9 and 10 write inside that gap. A row's index is also its index in
// g_regionBlocks.
const FlashRegion FlashRegionPlan[8] = {
    // number, offset, length, POST, taken when, compared first, second part
    {1, 0xF00000, 0x100000, 0xF1, RegionRule::MainRegion, true, 0, 0},
    {2, 0xD90000, 0x170000, 0xF2, RegionRule::MainRegion, true, 0, 0},
    {3, 0xCD0000, 0x0C0000, 0xF3, RegionRule::MainRegion, true, 0, 0},
    {4, 0x590000, 0x110000, 0xF4, RegionRule::MainRegion, true, 0, 0},
    {5, 0xCC0000, 0x010000, 0xF5, RegionRule::MainRegion, true, 0, 0},
    {6, 0x530000, 0x030000, 0xF6, RegionRule::MainOrClearNv, false, 0x500000, 0xF7},
    {7, 0x6A0000, 0x040000, 0xF9, RegionRule::MainOrNoBsaKeep, true, 0, 0},
    {8, 0x6E0000, 0x5E0000, 0xF8, RegionRule::MainRegion, true, 0, 0},
};

namespace {

// Region 9: the whole NV region, instead of the record-store merge.
constexpr uint32_t kNvRegionOffset = 0x560000;
constexpr uint32_t kNvRegionLength = 0x10000;
constexpr uint8_t kNvRegionPost = 0xFA;
// Region 10: the record store, written in record-store mode after a successful merge.
constexpr uint32_t kRecordStoreOffset = 0x564000;
constexpr uint32_t kRecordStoreSize = 0x4000;
// Records start behind these 8 bytes; a merge takes them from the flash's store.
constexpr uint32_t kRecordStoreHeader = 8;
constexpr uint8_t kRecordStorePost = 0xFE;
// Erased flash reads as 0xFF, so the unused rest of a store ends the walk by itself.
constexpr uint32_t kRecordEnd = 0xFFFFFFFFu;
constexpr uint32_t kSicf = 0x46434953u;  // "SICF"

// The early erase of the NV volumes before the regions are written.
constexpr uint32_t kEarlyEraseParts[2] = {0x500000, 0x530000};
// The two parts adjoin and span 0x500000 to 0x55FFFF, exactly what region 6 writes later.
constexpr uint32_t kEarlyErasePartLength = 0x30000;

// The same range as region 7, so a block carried into the image reaches the flash with that
// region.
constexpr uint32_t kBsaAreaOffset = 0x6A0000;
constexpr uint32_t kBsaAreaSize = 0x40000;

constexpr uint8_t kPostStart = 0xF0;
constexpr uint8_t kPostDone = 0xFF;
constexpr uint8_t kCmosWriting = 0x6E;
constexpr uint8_t kCmosWritingMark = 0x5A;

// Blocks the last check counted per region 1 to 8.
uint32_t g_regionBlocks[8];

// Without UF_SKIP_MAIN_REGIONS every row is taken. With it, a row needs its own flag: 0x900 (skip
// plus UF_CLEAR_NV) takes region 6 alone.
bool RegionTaken(const FlashRegion& region, uint32_t flags) {
  if (!(flags & UF_SKIP_MAIN_REGIONS)) {
    return true;
  }
  switch (region.rule) {
    case RegionRule::MainOrClearNv:
      return (flags & UF_CLEAR_NV) != 0;
    case RegionRule::MainOrNoBsaKeep:
      return (flags & UF_NO_BSA_KEEP) != 0;
    case RegionRule::MainRegion:
      break;
  }
  return false;
}

// The image is indexed by flash offset, and length must be a multiple of kFlashBlock or the last
// block runs past the region. Failures are not looked at here; RunUpdate asks for the first one at
// the end.
void WriteBlocks(const uint8_t* image, uint32_t offset, uint32_t length, uint32_t mode) {
  for (uint32_t block = offset; block < offset + length; block += kFlashBlock) {
    FlashErase(block, kFlashBlock);
    FlashWrite(block, kFlashBlock, image + block, mode);
  }
}

// The running firmware's bytes of a region; region 1 is the top of the flash.
const uint8_t* RunningBytes(uint32_t offset) {
  // A region must lie wholly on one side of this border, since the caller compares its full length
  // through the one pointer returned.
  if (offset >= kFlashSize - kTopWindowSize) {
    return TopWindow() + (offset - (kFlashSize - kTopWindowSize));
  }
  return FlashWindow() + offset;
}

// Finds "BSA_" and its length in a 256 KB area; false when there is none, or when its length
// word or its data would run past the area.
bool FindBsaBlock(const uint8_t* area, uint32_t* at, uint32_t* length) {
  for (uint32_t i = 0; i + 4 <= kBsaAreaSize; ++i) {
    if (__builtin_memcmp(area + i, "BSA_", 4) != 0) {
      continue;
    }
    if (i + 8 > kBsaAreaSize) {
      return false;
    }
    const uint32_t n = Load32(area + i + 4);
    // Subtracting on the right keeps a huge length word from wrapping the sum. With the name at
    // 0x3FFF0, 8 bytes remain: a length of 8 passes and 9 fails.
    if (n > kBsaAreaSize - (i + 8)) {
      return false;
    }
    *at = i;
    *length = n;
    return true;
  }
  return false;
}

// Walks a record store: calls visit(offset, bytes) for every whole record and stops at the
// end mark, at the end of the store, or at a record that would run past it.
template <class Visit>
void WalkRecords(const uint8_t* store, Visit visit) {
  uint32_t at = kRecordStoreHeader;
  while (at + 8 <= kRecordStoreSize) {
    const uint32_t signature = Load32(store + at);
    if (signature == kRecordEnd) {
      return;
    }
    const uint32_t length = Load32(store + at + 4);
    // Checked before the rounding below, where a length near 4 GB would wrap to a small number.
    if (length > kRecordStoreSize) {
      return;
    }
    // The length word counts data only, padded to 4 bytes: length 5 gives 8 + 8 = 16. The result
    // is at least 8, so the walk moves on even for an empty record.
    const uint32_t bytes = 8 + ((length + 3) & ~3u);
    if (bytes > kRecordStoreSize - at) {
      return;
    }
    if (!visit(at, bytes, signature)) {
      return;
    }
    at += bytes;
  }
}

}  // namespace

// The image stays as it is when either block is missing or the lengths differ.
void CarryBsaBlock(uint8_t* image, const uint8_t* flash) {
  uint32_t flashAt = 0;
  uint32_t flashLength = 0;
  uint32_t imageAt = 0;
  uint32_t imageLength = 0;
  if (!FindBsaBlock(flash + kBsaAreaOffset, &flashAt, &flashLength)) {
    return;
  }
  if (!FindBsaBlock(image + kBsaAreaOffset, &imageAt, &imageLength)) {
    return;
  }
  if (flashLength != imageLength) {
    return;
  }
  // Only the data behind the name and length word is copied. The blocks may sit at different
  // places in their areas, and equal lengths keep the copy inside the image's block.
  __builtin_memcpy(image + kBsaAreaOffset + imageAt + 8, flash + kBsaAreaOffset + flashAt + 8,
                   flashLength);
}

// Returns false with the image untouched when it has no "SICF" record, when the buffer cannot be
// had, or when the records do not fit.
bool MergeRecordStore(uint8_t* image, const uint8_t* flash) {
  uint8_t* imageStore = image + kRecordStoreOffset;
  const uint8_t* flashStore = flash + kRecordStoreOffset;
  uint32_t sicfAt = 0;
  uint32_t sicfBytes = 0;
  WalkRecords(imageStore, [&](uint32_t at, uint32_t bytes, uint32_t signature) {
    if (signature != kSicf) {
      return true;
    }
    sicfAt = at;
    sicfBytes = bytes;
    return false;
  });
  if (sicfBytes == 0) {
    return false;
  }

  PhysicalBuffer merged;
  if (!AllocateBuffer(merged, kRecordStoreSize) || !MapBuffer(merged, kRecordStoreSize)) {
    ReleaseBuffer(merged);
    return false;
  }
  uint8_t* out = merged.linear;
  // The fill puts an end mark behind the last record copied.
  __builtin_memset(out, 0xFF, kRecordStoreSize);
  __builtin_memcpy(out, flashStore, kRecordStoreHeader);
  uint32_t used = kRecordStoreHeader;
  bool fits = true;
  WalkRecords(flashStore, [&](uint32_t at, uint32_t bytes, uint32_t signature) {
    // The flash's own "SICF" records are dropped, so the image's record replaces them at the end.
    // Other records of 0x20 and 0x30 bytes move used from 8 to 0x28 and 0x58, and the new record
    // goes there.
    if (signature == kSicf) {
      return true;
    }
    if (bytes > kRecordStoreSize - used) {
      fits = false;
      return false;
    }
    __builtin_memcpy(out + used, flashStore + at, bytes);
    used += bytes;
    return true;
  });
  // A store that cannot take the flash's records and the new "SICF" record is not merged.
  if (fits && sicfBytes <= kRecordStoreSize - used) {
    __builtin_memcpy(out + used, imageStore + sicfAt, sicfBytes);
    __builtin_memcpy(imageStore, out, kRecordStoreSize);
  } else {
    fits = false;
  }
  ReleaseBuffer(merged);
  return fits;
}

uint32_t RunUpdate(uint8_t* capsule) {
  SetMessage(kMessageIntegrity);
  uint8_t* image = nullptr;
  if (const uint32_t result = RunCapsuleChecks(capsule, &image); result != kResultOk) {
    return result;
  }
  // Stopping at this gate is a success: the capsule has passed its checks and nothing further is
  // done.
  if (!PassesWritingGate()) {
    return kResultOk;
  }
  if (const uint32_t result = RunBoardChecks(); result != kResultOk) {
    return result;
  }

  const uint32_t flags = CurrentCall().flags;
  const bool checkRun = CheckRun();
  const uint8_t* flash = FlashWindow();
  WritePostCode(kPostStart);
  FlashBegin();
  if (flags & UF_CLEAR_NV) {
    FlashClearNv();
  }
  // Region 6 covers these blocks and is written without a compare, so what is erased here gets
  // written again.
  if (!checkRun && !(flags & UF_SKIP_MAIN_REGIONS)) {
    for (uint32_t part : kEarlyEraseParts) {
      for (uint32_t block = part; block < part + kEarlyErasePartLength; block += kFlashBlock) {
        FlashErase(block, kFlashBlock);
      }
    }
  }
  // Must come before the region loop: region 7 is compared and written from the image, and without
  // the carried data a write would replace the running firmware's block.
  if (!(flags & UF_NO_BSA_KEEP)) {
    CarryBsaBlock(image, flash);
  }
  // The mark stays set until the end of the run, where it is cleared even after a failed erase or
  // write.
  WriteCmos(kCmosWriting, kCmosWritingMark);

  uint32_t earlierBlocks = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const FlashRegion& region = FlashRegionPlan[k];
    bool written = RegionTaken(region, flags);
    // A check run skips the compare and so counts each taken region in full; the update corrects
    // the total once it knows which regions are unchanged.
    if (written && region.comparedFirst && !checkRun) {
      written =
          __builtin_memcmp(image + region.offset, RunningBytes(region.offset), region.length) != 0;
    }
    if (written) {
      WritePostCode(region.postCode);
      WriteBlocks(image, region.offset, region.length, 0);
      if (region.secondPostCode != 0) {
        WritePostCode(region.secondPostCode);
        WriteBlocks(image, region.secondOffset, region.length, 0);
      }
      if (checkRun) {
        // The counter runs on across regions, so the blocks before this one are taken off: 16
        // after region 1 and 39 after region 2 give 23 for region 2.
        g_regionBlocks[k] = static_cast<uint32_t>(ULOX_block_count) - earlierBlocks;
      }
    } else if (!checkRun && region.comparedFirst) {
      // Takes the blocks counted by the check out of the total, since this region will not be
      // written.
      ULOX_block_count -= static_cast<int32_t>(g_regionBlocks[k]);
    }
    earlierBlocks += g_regionBlocks[k];
    if (written || region.comparedFirst) {
      ReportProgress();
    }
  }

  // Region 9 contains the record store, so the image's own store goes in unmerged. Otherwise a
  // failed merge leaves the store in the flash as it is.
  if (flags & UF_FULL_NV_REGION) {
    WritePostCode(kNvRegionPost);
    WriteBlocks(image, kNvRegionOffset, kNvRegionLength, 0);
  } else if (MergeRecordStore(image, flash)) {
    WritePostCode(kRecordStorePost);
    WriteBlocks(image, kRecordStoreOffset, kRecordStoreSize, kRecordStoreMode);
  }
  // A check run keeps its total, which the next update starts from.
  if (!checkRun) {
    ULOX_block_count = 0;
  }
  FlashEnd();
  WritePostCode(kPostDone);
  WriteCmos(kCmosWriting, 0);
  // A failed erase or write leaves the flash partly old, partly erased: the run went through
  // to the end so that every other block is written, and its result says so.
  switch (FirstFlashFailure()) {
    case FlashFailure::Erase:
      SetMessage("Failed to erase BIOS flash.");
      return kResultFlashFailed;
    case FlashFailure::Write:
      SetMessage("Failed to write BIOS flash.");
      return kResultFlashFailed;
    case FlashFailure::None:
      break;
  }
  SetMessage("BIOS update successfully completed. ");
  // Reached only when no erase or write failed. The outcome of the variable write does not change
  // the result.
  if (!checkRun && (flags & UF_SET_FTM_ACTIVE)) {
    SetFtmActiveFlag();
  }
  return kResultOk;
}

uint32_t ReadBackFlash(uint8_t* buffer, uint32_t* length) {
  // Set in advance as the message for the size check below.
  SetMessage("Incorrect bios size in DMI.");
  if (!buffer || !length || *length < kFlashSize) {
    return kResultFlashWindow;
  }
  if (const uint32_t result = OpenFlashChannel(); result != kResultOk) {
    return result;
  }
  // Asked after the channel is open, because QuerySecureFlash keeps its first answer, and that is
  // no if the flash mailbox is not ready yet.
  if (QuerySecureFlash()) {
    SetMessage("BIOS backup is not supported due to security policy.");
    CloseFlashChannel();
    return kResultBackupRefused;
  }
  FlashBegin();
  __builtin_memcpy(buffer, FlashWindow(), kFlashSize);
  *length = kFlashSize;
  FlashEnd();
  CloseFlashChannel();
  SetMessage("Image read successfully completed.");
  return kResultOk;
}

// Counts left from one board would otherwise be subtracted from the next board's total.
void ResetUpdateState() {
  __builtin_memset(g_regionBlocks, 0, sizeof g_regionBlocks);
}

}  // namespace orveflash
