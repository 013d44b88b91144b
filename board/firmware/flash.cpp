/*
 * Builds a deterministic 16 MB flash image and acts as the board firmware that serves it to code
 * under emulation. The constructor takes an image into the chip, maps it at two address ranges,
 * writes buffer addresses into the mailbox tables and registers a handler per SMI value. A request
 * then follows one path: the handler reads a block from board memory at an address held in
 * registers, checks it, changes the chip, the capsule state or the variable store, writes a status
 * back and logs an event. Capsule pieces must arrive before the verification that judges them,
 * because both share the loaded size and the retained header. The chip's changes reach disk only
 * through Persist.
 */
#include "board/firmware/flash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "board/bytes.h"
#include "board/firmware/acpi.h"
#include "board/firmware/variable_store.h"
#include "board/persist.h"

namespace vboard {

namespace {

// Chip offset 0 appears at 0xFF000000, so offset 0xF00000 appears at 0xFFF00000, which is where
// the top window starts. Both windows therefore show the same last 1 MB of the chip.
constexpr uint64_t kFlashWindow = 0xFF000000;
constexpr uint64_t kTopWindow = 0xFFF00000;
constexpr uint32_t kTopWindowSize = 0x100000;

// SMI values.
constexpr uint8_t kSmiCapsulePiece = 0x1D;
constexpr uint8_t kSmiSecureFlash = 0x1E;
constexpr uint8_t kSmiVerify = 0x1F;
// The values from begin to end must stay consecutive: the constructor registers one handler for
// the whole range by counting from kSmiFlashBegin to kSmiFlashEnd.
constexpr uint8_t kSmiFlashBegin = 0x20;
constexpr uint8_t kSmiFlashClearNv = 0x21;
constexpr uint8_t kSmiFlashErase = 0x22;
constexpr uint8_t kSmiFlashWrite = 0x23;
constexpr uint8_t kSmiFlashEnd = 0x24;
constexpr uint8_t kSmiVariableWrite = 0xEF;

// The capsule this firmware accepts: GUID 4A3CA68B-7723-48FB-803D-578CC1FEC44D, a 4 KB header
// and the 16 MB image.
constexpr uint8_t kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                      0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
constexpr uint32_t kCapsuleHeaderSize = 0x1000;
// Upper bound on offset plus length of a capsule piece. Sums of the two stay far below 32 bits
// once a piece has passed this check.
constexpr uint32_t kCapsuleMax = 0x2000000;
// Equals the room between the piece data buffer at 0x24000 and the verification record at 0x34000
// in the flash mailbox; raising it means moving the buffers behind it.
constexpr uint32_t kPieceMax = 0x10000;

// FlashCommand status values written by the firmware.
constexpr uint8_t kCommandDone = 0;
constexpr uint8_t kCommandFailed = 1;
// The starting status of a flash command, which stays in place when the request is malformed or
// the chip itself refuses it. kCommandFailed is kept for offsets the settings list as failing.
constexpr uint8_t kCommandRejected = 2;
// Mode word of a write that must lie wholly inside the record store. The other accepted mode is 0,
// which carries no such range check.
constexpr uint32_t kRecordStoreMode = 0x80000000u;
constexpr uint32_t kCommandMaxLength = 0x1000;

// Where the firmware keeps the buffers its mailbox tables name, from the table's address.
struct BufferPlacement {
  uint32_t tableOffset;   // field in the table
  uint32_t bufferOffset;  // buffer address = table address + bufferOffset
};
// Offsets leave room for the buffer before them: the 128 KB transfer buffer at 0x1000 ends at
// 0x21000, exactly where the command buffer starts.
constexpr BufferPlacement kFlashMailboxBuffers[] = {
    {8, 0x1000},    // transfer buffer, 128 KB
    {12, 0x21000},  // flash command buffer
    {16, 0x22000},  // secure-flash status buffer
    {20, 0x23000},  // capsule piece record
    {24, 0x24000},  // capsule piece data, 64 KB
    {28, 0x34000},  // verification record
};
constexpr BufferPlacement kVariableMailboxBuffers[] = {
    {8, 0x1000},   // VariableCommandBlock
    {12, 0x2000},  // VariableParameterBlock
    {16, 0x3000},  // name buffer, 512 UTF-16 units
    {20, 0x4000},  // data buffer, 128 KB
};
// Also the limit on how far ServeVariableWrite searches for the end of a name; 512 units take 1024
// bytes of the 4 KB set aside.
constexpr uint32_t kNameUnits = 512;
constexpr uint32_t kVariableDataMax = 0x20000;

// Joins the low half in regs[1] and the high half in regs[2]: 0x7E020000 and 1 give 0x17E020000.
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t BufferAddress(const SmiContext& smi) {
  return static_cast<uint64_t>(smi.regs[1]) | static_cast<uint64_t>(smi.regs[2]) << 32;
}

// Deterministic filler for the code areas of the synthetic image.
void FillPattern(uint8_t* bytes, uint32_t length, uint32_t seed) {
  // The shifts below would keep a zero state at zero for good; the added constant gives even seed
  // 0 a nonzero start.
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (uint32_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // One generator step yields one byte, so the same seed gives the same bytes and a shorter fill
    // is a prefix of a longer one.
    bytes[i] = static_cast<uint8_t>(x >> 24);
  }
}

// Shorter text is padded with zeros, but text that fills the room has no terminator: 40 characters
// in a room of 32 leave the first 32 and no zero.
void PutText(uint8_t* at, const std::string& text, size_t room) {
  std::memset(at, 0, room);
  std::memcpy(at, text.data(), std::min(text.size(), room));
}

// A request's description for the log, formatted once (a request is served hundreds of times
// in one update).
template <class... Args>
std::string Described(const char* format, Args... args) {
  // snprintf cuts longer descriptions to 127 characters and a terminator.
  char text[128];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

// ---- the synthetic image ----

void WriteRecordStore(uint8_t* store, const std::vector<FlashRecord>& records) {
  // The erased bytes double as the end mark: ReadRecordStore stops at a signature of 0xFFFFFFFF,
  // so the fill must come before the records.
  std::memset(store, 0xFF, SyntheticFlashLayout::kRecordStoreSize);
  std::memcpy(store, "$NVR", 4);
  Store32(store + 4, 1);  // store format
  uint32_t at = 8;
  for (const FlashRecord& record : records) {
    const uint32_t length = static_cast<uint32_t>(record.data.size());
    // An 8-byte record header plus the data rounded up to four bytes: 10 bytes of data take 8 + 12
    // = 20.
    const uint32_t bytes = 8 + ((length + 3) & ~3u);
    // Comparing with the room left avoids a sum that could wrap. The first record that does not
    // fit ends the writing, and those after it are left out even if they are smaller.
    if (bytes > SyntheticFlashLayout::kRecordStoreSize - at) {
      break;
    }
    std::memcpy(store + at, record.signature.data(), std::min<size_t>(4, record.signature.size()));
    // The exact length is stored, not the rounded one, so that the reader can drop the padding.
    Store32(store + at + 4, length);
    std::memset(store + at + 8, 0, bytes - 8);
    std::memcpy(store + at + 8, record.data.data(), length);
    at += bytes;
  }
}

// The inverse of WriteRecordStore. The caller must supply kRecordStoreSize readable bytes; the
// walk starts behind the 8-byte store header and returns the records found before the end mark or
// the first implausible length.
std::vector<FlashRecord> ReadRecordStore(const uint8_t* store) {
  std::vector<FlashRecord> records;
  uint32_t at = 8;
  while (at + 8 <= SyntheticFlashLayout::kRecordStoreSize) {
    const uint32_t signature = Load32(store + at);
    if (signature == 0xFFFFFFFFu) {
      break;
    }
    const uint32_t length = Load32(store + at + 4);
    // Must come before the rounding below: a length of 0xFFFFFFFD plus 3 wraps to 0 and would pass
    // as an 8-byte record.
    if (length > SyntheticFlashLayout::kRecordStoreSize) {
      break;
    }
    const uint32_t bytes = 8 + ((length + 3) & ~3u);
    if (bytes > SyntheticFlashLayout::kRecordStoreSize - at) {
      break;
    }
    FlashRecord record;
    record.signature.assign(reinterpret_cast<const char*>(store + at), 4);
    record.data.assign(store + at + 8, store + at + 8 + length);
    records.push_back(std::move(record));
    at += bytes;
  }
  return records;
}

namespace {

// Firmware volume header (revision 2, one block map entry) and FFS file header fields.
constexpr uint32_t kFvHeaderLength = 0x48;
constexpr uint32_t kFvAttributes = 0x0004FEFF;  // erase polarity 1, reads and writes enabled
constexpr uint8_t kFvRevision = 2;
constexpr uint32_t kFvBlockSize = 0x1000;
constexpr uint8_t kFfs2FileSystem[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                         0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr uint32_t kFileHeader = 24;
constexpr uint8_t kFileRaw = 0x01;
constexpr uint8_t kFilePad = 0xF0;
constexpr uint8_t kFileFixedChecksum = 0xAA;  // no data checksum
// Header valid and data valid, with the bits inverted for an erase polarity of 1.
constexpr uint8_t kFileStateValid = 0xF8;
constexpr uint8_t kVolumeTopFile[16] = {0x2E, 0x06, 0xA0, 0x1B, 0x79, 0xC7, 0x82, 0x45,
                                        0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09};

// Names of the synthetic image's files: one base GUID, told apart by its last byte.
enum class FileName : uint8_t { Code = 1, RecordStore, BsaBlock, BootBlock };

// Needs a length that is a multiple of kFvBlockSize, because the block map holds only the
// quotient.
void PutVolumeHeader(uint8_t* fv, uint32_t length) {
  std::memset(fv, 0, kFvHeaderLength);
  std::memcpy(fv + 16, kFfs2FileSystem, sizeof kFfs2FileSystem);
  Store32(fv + 32, length);  // 64-bit length, high half 0
  std::memcpy(fv + SyntheticFlashLayout::kVolumeSignatureOffset, "_FVH", 4);
  Store32(fv + 44, kFvAttributes);
  fv[48] = static_cast<uint8_t>(kFvHeaderLength);
  fv[55] = kFvRevision;
  Store32(fv + 56, length / kFvBlockSize);
  Store32(fv + 60, kFvBlockSize);  // then the zero entry that ends the map
  // The checksum field at offset 50 is still zero here from the memset, and every other field must
  // already be set, or the stored value would not match the header.
  uint16_t sum = 0;
  for (uint32_t i = 0; i < kFvHeaderLength; i += 2) {
    sum = static_cast<uint16_t>(sum + (fv[i] | fv[i + 1] << 8));
  }
  // Makes all 16-bit words of the header add up to zero modulo 0x10000: a sum of 0x1234 stores
  // 0xEDCC, and a sum of 0 stores 0.
  const auto checksum = static_cast<uint16_t>(0x10000 - sum);
  fv[50] = static_cast<uint8_t>(checksum);
  fv[51] = static_cast<uint8_t>(checksum >> 8);
}

// A file header at `at` for a file of `size` bytes (header included); the data stays as it is.
void PutFileHeader(uint8_t* at, uint32_t size, const uint8_t* name, uint8_t type) {
  std::memcpy(at, name, 16);
  at[16] = 0;
  at[17] = 0;
  at[18] = type;
  at[19] = 0;
  // The size field has 24 bits, so a file with its header must stay below 16 MB.
  at[20] = static_cast<uint8_t>(size);
  at[21] = static_cast<uint8_t>(size >> 8);
  at[22] = static_cast<uint8_t>(size >> 16);
  at[23] = 0;
  // The FFS header checksum is taken with the data checksum and state bytes counted as zero. That
  // is why both are cleared above and get their values only after the sum; setting them earlier
  // would spoil it.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < kFileHeader; ++i) {
    sum = static_cast<uint8_t>(sum + at[i]);
  }
  at[16] = static_cast<uint8_t>(-sum);
  at[17] = kFileFixedChecksum;
  at[23] = kFileStateValid;
}

// Returns the bytes by value, while VolumeFile keeps just a pointer, so the caller must hold the
// array in a variable until PutVolume returns.
std::array<uint8_t, 16> SyntheticName(FileName name) {
  std::array<uint8_t, 16> guid = {0x5A, 0x1E, 0x3C, 0x6B, 0x0D, 0x42, 0x4E, 0x7A,
                                  0x9B, 0x21, 0x58, 0xC4, 0x33, 0x90, 0x7F, 0x00};
  guid[15] = static_cast<uint8_t>(name);
  return guid;
}

// The files of one volume, bottom to top: each wraps `length` bytes of data at `data` (flash
// offsets). Where a file does not start right after the one before, a pad file fills the gap.
struct VolumeFile {
  uint32_t data;
  uint32_t length;
  const uint8_t* name;
  uint8_t type;
};

// Writes headers and pad files only, leaving the data of the listed files and the space behind the
// last one as they are. Files must be in ascending order and lie inside the volume, with data
// offsets that are multiples of 8.
void PutVolume(std::vector<uint8_t>& flash, uint32_t offset, uint32_t length,
               const std::vector<VolumeFile>& files) {
  PutVolumeHeader(flash.data() + offset, length);
  static constexpr uint8_t kPadName[16] = {};
  uint32_t at = offset + kFvHeaderLength;
  for (const VolumeFile& file : files) {
    const uint32_t header = file.data - kFileHeader;
    // A gap needs at least the 24 bytes of a file header. With less, the length of the 0xFF fill
    // would wrap to a huge value.
    if (header != at) {
      PutFileHeader(flash.data() + at, header - at, kPadName, kFilePad);
      std::memset(flash.data() + at + kFileHeader, 0xFF, header - at - kFileHeader);
    }
    PutFileHeader(flash.data() + header, kFileHeader + file.length, file.name, file.type);
    // FFS files start on 8-byte boundaries, so a file that ends at 0x...85 puts the next header at
    // 0x...88.
    at = (file.data + file.length + 7) & ~7u;
  }
}

}  // namespace

std::vector<uint8_t> BuildSyntheticFlash(const SyntheticFlashOptions& options) {
  using L = SyntheticFlashLayout;
  std::vector<uint8_t> flash(FlashChip::kSize, 0xFF);
  // Code and data of the main firmware from 0x590000 up; the NV volumes and the BSA_ area
  // below stay mostly erased, as on a board that has run for a while.
  FillPattern(flash.data() + 0x590000, 0x110000, 4);
  // The pattern goes down before the volumes, since it covers the places where their headers will
  // stand.
  FillPattern(flash.data() + 0x6E0000, FlashChip::kSize - 0x6E0000, 8);
  // Firmware volumes with FFS files around the code, the record store, the BSA_ block and the
  // identity block; the top volume ends with the volume top file. The volumes the update
  // module checks for "_FVH" are the ones at L::kVolumes; the NV store and the main code get
  // volumes of their own.
  const auto code = SyntheticName(FileName::Code);
  const auto store = SyntheticName(FileName::RecordStore);
  const auto bsaName = SyntheticName(FileName::BsaBlock);
  const auto bootName = SyntheticName(FileName::BootBlock);
  // Data length of a single file that fills its volume. The volume's own offset cancels out,
  // leaving length - 0x60: 0x110000 gives 0x10FFA0, which runs from 0x590060 to 0x6A0000.
  auto whole = [](uint32_t volume, uint32_t length) {
    return volume + length - (volume + kFvHeaderLength + kFileHeader);
  };
  constexpr uint32_t kCodeData = kFvHeaderLength + kFileHeader;
  // With no files this volume gets just its header, and the rest stays erased.
  PutVolume(flash, 0x500000, 0x60000, {});
  PutVolume(flash, 0x560000, 0x30000,
            {{L::kRecordStore, L::kRecordStoreSize, store.data(), kFileRaw}});
  PutVolume(flash, 0x590000, 0x110000,
            {{0x590000 + kCodeData, whole(0x590000, 0x110000), code.data(), kFileRaw}});
  // The file covers the 8 bytes of signature and length as well as the kBsaLength bytes that
  // follow them.
  PutVolume(flash, 0x6A0000, 0x40000,
            {{L::kBsaBlock, 8 + L::kBsaLength, bsaName.data(), kFileRaw}});
  PutVolume(flash, 0x6E0000, 0x5E0000,
            {{0x6E0000 + kCodeData, whole(0x6E0000, 0x5E0000), code.data(), kFileRaw}});
  PutVolume(flash, 0xCD0000, 0xC0000,
            {{0xCD0000 + kCodeData, whole(0xCD0000, 0xC0000), code.data(), kFileRaw}});
  // The top volume: code, the identity block in a file of its own where it sits on a file
  // boundary, and the volume top file up to the end of the flash.
  constexpr uint32_t kTop = 0xF00000;
  constexpr uint32_t kBootBlockSize = 128;
  const uint32_t bootAt = options.bootBlock;
  const uint32_t bootEnd = (bootAt + kBootBlockSize + 7) & ~7u;
  // The lower bound leaves room for the code file with at least 24 bytes of data and for the
  // identity block's own header. The upper one leaves space for a last file. For a block at
  // 0xF10000 the code data is 0xF00060 +0xFF88, the block ends at 0xF10080 and the last file's
  // data starts at 0xF10098, with no pad files in between.
  if (bootAt % 8 == 0 && bootAt >= kTop + kCodeData + 2 * kFileHeader &&
      bootEnd + kFileHeader < FlashChip::kSize) {
    PutVolume(flash, kTop, 0x100000,
              {{kTop + kCodeData, bootAt - kFileHeader - (kTop + kCodeData), code.data(), kFileRaw},
               {bootAt, kBootBlockSize, bootName.data(), kFileRaw},
               {bootEnd + kFileHeader, FlashChip::kSize - bootEnd - kFileHeader, kVolumeTopFile,
                kFileRaw}});
  } else {
    // One file spans the volume here. The identity block may still be written further down, then
    // simply as bytes within this file's data.
    PutVolume(flash, kTop, 0x100000,
              {{kTop + kCodeData, whole(kTop, 0x100000), kVolumeTopFile, kFileRaw}});
  }
  // BSA_ block in its 256 KB area.
  uint8_t* bsa = flash.data() + L::kBsaBlock;
  std::memcpy(bsa, "BSA_", 4);
  Store32(bsa + 4, L::kBsaLength);
  FillPattern(bsa + 8, L::kBsaLength, 77);
  // Record store with one "SICF" record among others.
  auto bytes = [](uint32_t seed, size_t n) {
    std::vector<uint8_t> v(n);
    FillPattern(v.data(), static_cast<uint32_t>(n), seed);
    return v;
  };
  // Must follow the volume headers' layout in size, as it erases and rewrites the whole store. The
  // records start at 8, 36, 68 and 88 and end at 128; the 10 bytes of "USRP" show the padding.
  WriteRecordStore(flash.data() + L::kRecordStore, {{"PLAT", bytes(11, 20)},
                                                    {"SICF", bytes(12, 24)},
                                                    {"USRP", bytes(13, 10)},
                                                    {"OEMD", bytes(14, 32)}});
  // $BOOTEFI$: outdated mark at 11, model text at 14, maker text at 74, project code at 106.
  if (options.bootBlock <= FlashChip::kSize - 128) {
    uint8_t* boot = flash.data() + options.bootBlock;
    std::memset(boot, 0, 128);
    std::memcpy(boot, "$BOOTEFI$", 9);
    boot[11] = options.outdated;
    PutText(boot + 14, options.model, 60);
    PutText(boot + 74, options.maker, 32);
    std::memset(boot + 106, ' ', 5);
    // A shorter project code keeps the spaces set just before; a longer one is cut to five
    // characters.
    std::memcpy(boot + 106, options.project.data(), std::min<size_t>(5, options.project.size()));
  }
  return flash;
}

// Keeps the last image built and hands out copies, so a caller may change its own freely. The lock
// is held until the copy is made, and callers that alternate between two sets of options rebuild
// the image each time.
std::vector<uint8_t> SyntheticFlashFor(const SyntheticFlashOptions& options) {
  static std::mutex guard;
  static std::optional<SyntheticFlashOptions> builtFor;
  static std::vector<uint8_t> image;
  const std::lock_guard<std::mutex> lock(guard);
  // An empty optional differs from every value, so the first call builds. builtFor is set after
  // the image, so a build that throws leaves the earlier pair matching.
  if (builtFor != options) {
    image = BuildSyntheticFlash(options);
    builtFor = options;
  }
  return image;
}

// ---- the firmware ----

uint64_t CapsulePieceSum(const uint8_t* data, size_t length) {
  uint64_t lanes[4] = {};  // four running sums, so that the loop runs wide
  size_t at = 0;
  for (; at + sizeof lanes <= length; at += sizeof lanes) {
    for (size_t k = 0; k < 4; ++k) {
      uint64_t word = 0;
      std::memcpy(&word, data + at + 8 * k, sizeof word);
      lanes[k] += word;
    }
  }
  // Unsigned addition wraps modulo 2^64 and does not depend on order, so the four lanes together
  // equal a plain word-by-word sum.
  uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  // The tail goes in words of eight bytes, the last one filled up with zeros: of 45 bytes, 32 go
  // through the lanes, then 8, then 5.
  for (; at < length; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, data + at, std::min<size_t>(8, length - at));
    sum += word;
  }
  return sum;
}

// The AcpiFirmware must be on the board with its tables built before this runs, or no mailbox
// addresses are published. The windows hold pointers into chip_ and the SMI handlers capture this,
// so the object must stay in place while the board uses it.
FlashFirmware::FlashFirmware(Board& board, Settings settings)
    : board_(board),
      chip_(std::move(settings.image)),
      secureFlash_(settings.secureFlash),
      verificationFails_(settings.verificationFails),
      refusedPieces_(std::move(settings.refusedPieces)),
      failingErases_(std::move(settings.failingErases)),
      failingWrites_(std::move(settings.failingWrites)),
      variableWriteHandled_(settings.variableWriteHandled),
      variableWriteError_(settings.variableWriteError) {
  // The windows are mapped straight onto the chip: the code only reads them (the chip changes
  // through the SMI services), and a 16 MB shadow compared on every call would cost more than
  // it shows.
  board.Memory().AddDevice("flash", kFlashWindow, FlashChip::kSize, chip_.Data(), false);
  board.Memory().AddDevice("flash-top", kTopWindow, kTopWindowSize,
                           chip_.Data() + (FlashChip::kSize - kTopWindowSize), false);
  LayOutMailboxes();

  SmiController& smi = board.Smi();
  smi.Register(kSmiSecureFlash, [this](SmiContext& c) { ServeSecureFlashQuery(c); });
  smi.Register(kSmiCapsulePiece, [this](SmiContext& c) { ServeCapsulePiece(c); });
  smi.Register(kSmiVerify, [this](SmiContext& c) { ServeVerification(c); });
  for (uint8_t command = kSmiFlashBegin; command <= kSmiFlashEnd; ++command) {
    smi.Register(command, [this](SmiContext& c) { ServeFlashCommand(c); });
  }
  smi.Register(kSmiVariableWrite, [this](SmiContext& c) { ServeVariableWrite(c); });
}

// The mailbox tables that the DSDT names, with their buffers behind them.
void FlashFirmware::LayOutMailboxes() {
  const AcpiFirmware* acpi = board_.Find<AcpiFirmware>();
  auto layOut = [&](const char* name, const auto& placements) {
    // Without an ACPI component or without the name in the DSDT the table is skipped. The SMI
    // handlers are registered all the same.
    const std::optional<uint32_t> published = acpi ? acpi->DsdtNameValue(name) : std::nullopt;
    if (!published) {
      return;
    }
    const uint64_t table = *published;
    for (const BufferPlacement& b : placements) {
      // The table's fields are 32 bits wide. For a flash table at 0x7E010000, the field at
      // 0x7E010014 receives 0x7E033000, the capsule piece record.
      const uint32_t address = static_cast<uint32_t>(table + b.bufferOffset);
      board_.Memory().Write(table + b.tableOffset, &address, sizeof address);
    }
  };
  layOut("QOLT", kFlashMailboxBuffers);
  layOut("ANVM", kVariableMailboxBuffers);
}

void FlashFirmware::Record(Event event) {
  board_.Log().RecordEvent(std::move(event));
}

void FlashFirmware::ServeSecureFlashQuery(SmiContext& smi) {
  const uint64_t status = BufferAddress(smi);
  // The caller gets two bytes: a constant 1, then the secure-flash state as 1 or 0.
  const uint8_t answer[2] = {1, static_cast<uint8_t>(secureFlash_ ? 1 : 0)};
  if (!board_.Memory().Write(status, answer, sizeof answer)) {
    smi.description = "secure flash query: status buffer unreachable";
    Record({"flash", "secure_flash_query", {{"outcome", "status buffer unreachable"}}});
    return;
  }
  smi.description = secureFlash_ ? "secure flash query -> in force" : "secure flash query -> off";
  Record({"flash", "secure_flash_query", {{"outcome", secureFlash_ ? "in force" : "off"}}});
}

void FlashFirmware::ServeCapsulePiece(SmiContext& smi) {
  PhysicalMemory& memory = board_.Memory();
  const uint64_t recordAddress = BufferAddress(smi);
  // Layout of the record: a 64-bit data address at 0, the capsule offset at 8, the length at 12
  // and the status byte at 16, which the firmware fills in.
  uint8_t record[17];
  if (!memory.Read(recordAddress, record, sizeof record)) {
    smi.description = "capsule piece: record unreachable";
    Record({"flash", "capsule_piece", {{"outcome", "record unreachable"}}});
    return;
  }
  uint64_t data = 0;
  std::memcpy(&data, record, sizeof data);
  const uint32_t offset = Load32(record + 8);
  const uint32_t length = Load32(record + 12);
  // Starts as refused, so a branch below that only sets an outcome reports failure; acceptance
  // alone sets 0.
  uint8_t status = 1;
  uint64_t sum = 0;
  std::string outcome;
  // The order matters: the length is bounded before it is subtracted from kCapsuleMax, and the
  // state changes only after the data address has been translated. A piece may start at or below
  // the loaded size, so with 0x20000 bytes loaded a repeat at 0x10000 is accepted while a piece at
  // 0x30000 is refused.
  if (!secureFlash_) {
    outcome = "refused: secure flash off";
  } else if (length == 0 || length > kPieceMax || offset > kCapsuleMax - length) {
    outcome = "refused: bad piece";
  } else if (refusedPieces_.count(offset)) {
    outcome = "refused";
  } else if (offset > capsuleSize_ && offset != 0) {
    outcome = "refused: gap before the piece";
  } else if (const uint8_t* piece = memory.Translate(data, length)) {
    if (offset == 0) {
      capsuleSize_ = 0;  // a new capsule starts
      capsuleHeader_.assign(kCapsuleHeaderSize, 0);
    }
    // Of the capsule's content only the first 4 KB are kept; a piece at 0xF00 of 0x400 bytes adds
    // 0x100 here. The buffer exists by now, because with nothing loaded only a piece at offset 0
    // gets this far.
    if (offset < kCapsuleHeaderSize) {
      std::memcpy(capsuleHeader_.data() + offset, piece,
                  std::min<size_t>(length, kCapsuleHeaderSize - offset));
    }
    // The maximum keeps a repeated earlier piece from shrinking the loaded size.
    capsuleSize_ = std::max<size_t>(capsuleSize_, offset + length);
    sum = CapsulePieceSum(piece, length);
    status = 0;
    outcome = "accepted";
  } else {
    outcome = "refused: data unreachable";
  }
  memory.Write8(recordAddress + 16, status);
  smi.description = Described("capsule piece 0x%X +0x%X %s", offset, length, outcome.c_str());
  Event event{"flash", "capsule_piece", {{"offset", offset}, {"length", length}}};
  if (status == 0) {
    event.Add("sum", sum);
  }
  Record(std::move(event.Add("outcome", outcome)));
}

// The size test comes first for a reason: a match of at least 4 KB means a piece at offset 0 has
// been taken, so capsuleHeader_ holds the bytes compared below. The header must also state its own
// size at 16 and the full capsule size at 24.
bool FlashFirmware::VerifyLoadedCapsule(uint32_t size) const {
  if (capsuleSize_ != size || size < kCapsuleHeaderSize) {
    return false;
  }
  if (std::memcmp(capsuleHeader_.data(), kCapsuleGuid, sizeof kCapsuleGuid) != 0) {
    return false;
  }
  if (Load32(capsuleHeader_.data() + 16) != kCapsuleHeaderSize) {
    return false;
  }
  return Load32(capsuleHeader_.data() + 24) == size;
}

void FlashFirmware::ServeVerification(SmiContext& smi) {
  PhysicalMemory& memory = board_.Memory();
  const uint64_t recordAddress = BufferAddress(smi);
  uint8_t record[34];
  if (!memory.Read(recordAddress, record, sizeof record)) {
    smi.description = "capsule verification: record unreachable";
    Record({"flash", "verification", {{"outcome", "record unreachable"}}});
    return;
  }
  const uint8_t kind = record[0];
  const uint32_t size = Load32(record + 21);
  // Every request whose record could be read is noted, including those rejected below.
  verifications_.push_back(kind);
  // Besides a complete capsule, this needs secure flash on, no failure ordered by the settings and
  // the value 7 in the unaligned word at offset 1. The result goes to byte 29 of the record, 0
  // meaning verified.
  const bool verified =
      secureFlash_ && !verificationFails_ && Load32(record + 1) == 7 && VerifyLoadedCapsule(size);
  memory.Write8(recordAddress + 29, verified ? 0 : 1);
  smi.description = "capsule verification kind " + std::to_string(kind) + " size " + Hex(size) +
                    (verified ? " -> verified" : " -> rejected");
  Record({"flash",
          "verification",
          {{"kind", kind}, {"size", size}, {"outcome", verified ? "verified" : "rejected"}}});
}

void FlashFirmware::ServeFlashCommand(SmiContext& smi) {
  PhysicalMemory& memory = board_.Memory();
  const uint64_t commandAddress = smi.regs[1];
  if (smi.value == kSmiFlashBegin) {
    session_ = true;
    smi.description = "flash begin";
    Record({"flash", "begin", {}});
    return;
  }
  if (smi.value == kSmiFlashEnd) {
    session_ = false;
    smi.description = "flash end";
    Record({"flash", "end", {}});
    return;
  }
  // Four words: transfer address, mode, flash offset and length. The status byte lies right behind
  // them at 16. Begin and end return above without reading or answering a command block.
  uint8_t command[16];
  if (!memory.Read(commandAddress, command, sizeof command)) {
    smi.description = "flash command: command buffer unreachable";
    Record({"flash", "command", {{"smi", smi.value}, {"outcome", "command buffer unreachable"}}});
    return;
  }
  const uint32_t transfer = Load32(command + 0);
  const uint32_t mode = Load32(command + 4);
  const uint32_t offset = Load32(command + 8);
  const uint32_t length = Load32(command + 12);
  uint8_t status = kCommandRejected;
  if (smi.value == kSmiFlashClearNv) {
    char text[8] = {};
    memory.Read(transfer, text, sizeof text);
    // Compares eight bytes, so the terminating zero after the seven letters must be present too.
    if (std::memcmp(text, "ClearNV", 8) == 0) {
      // The request is only counted; the chip's content stays as it is.
      ++clearNvRequests_;
      status = kCommandDone;
    }
    smi.description = status == kCommandDone ? "flash ClearNV" : "flash ClearNV: no request text";
    Record({"flash", "clear_nv", {{"status", status}}});
  } else if (smi.value == kSmiFlashErase) {
    // Matches the exact start offset of the request, and the chip is left untouched.
    if (failingErases_.count(offset)) {
      status = kCommandFailed;
    } else if (chip_.Erase(offset, length)) {
      status = kCommandDone;
    }
    smi.description = Described("flash erase 0x%X +0x%X -> %u", offset, length, status);
    Record({"flash", "erase", {{"offset", offset}, {"length", length}, {"status", status}}});
  } else if (smi.value == kSmiFlashWrite) {
    const bool storeWrite = mode == kRecordStoreMode;
    // Written without offset + length, which could wrap. The length is checked before it is
    // subtracted: a write of the whole store at its start gives 0 <= 0 and passes, and one byte
    // further on it fails.
    const bool inStore = offset >= SyntheticFlashLayout::kRecordStore &&
                         length <= SyntheticFlashLayout::kRecordStoreSize &&
                         offset - SyntheticFlashLayout::kRecordStore <=
                             SyntheticFlashLayout::kRecordStoreSize - length;
    // The length limit is applied before the address is translated; an oversized write gets a null
    // pointer and is rejected below.
    const uint8_t* data =
        length <= kCommandMaxLength ? memory.Translate(transfer, length) : nullptr;
    if (length == 0 || length > kCommandMaxLength || (mode != 0 && !storeWrite) ||
        (storeWrite && !inStore) || !data) {
      status = kCommandRejected;
    } else if (failingWrites_.count(offset)) {
      status = kCommandFailed;
    } else if (chip_.Program(offset, data, length)) {
      status = kCommandDone;
    }
    smi.description = Described("flash %swrite 0x%X +0x%X -> %u", storeWrite ? "record-store " : "",
                                offset, length, status);
    Record({"flash",
            "write",
            {{"offset", offset},
             {"length", length},
             {"mode", storeWrite ? "record store" : "flash"},
             {"status", status}}});
  }
  memory.Write8(commandAddress + 16, status);
}

void FlashFirmware::ServeVariableWrite(SmiContext& smi) {
  if (!variableWriteHandled_) {
    smi.description = "variable write: not handled";
    Record({"flash", "variable_write", {{"outcome", "not handled"}}});
    return;
  }
  PhysicalMemory& memory = board_.Memory();
  const uint64_t commandAddress = smi.regs[4];
  uint8_t command[28];
  if (!memory.Read(commandAddress, command, sizeof command)) {
    smi.description = "variable write: command block unreachable";
    Record({"flash", "variable_write", {{"outcome", "command block unreachable"}}});
    return;
  }
  uint32_t word0 = Load32(command);
  uint8_t code = 0;
  std::string name;
  uint8_t parameter[32];
  // The parameter block is read only when bits 15-8 of the first word hold 3. It carries the GUID
  // at 0, then the name address at 16, the attributes at 20, the data size at 24 and the data
  // address at 28.
  if (((word0 >> 8) & 0xFF) != 3 ||
      !memory.Read(Load32(command + 4), parameter, sizeof parameter)) {
    code = 0x82;
  } else {
    Guid guid;
    std::memcpy(guid.bytes.data(), parameter, 16);
    std::u16string wide;
    const uint32_t nameAddress = Load32(parameter + 16);
    // Stops at a zero unit, at unreadable memory or after 512 units, so an unterminated name is
    // cut rather than refused. An empty result is refused with 0x82.
    for (uint32_t i = 0; i < kNameUnits; ++i) {
      uint16_t unit = 0;
      if (!memory.Read(nameAddress + 2ull * i, &unit, 2) || unit == 0) {
        break;
      }
      wide.push_back(static_cast<char16_t>(unit));
    }
    const uint32_t attributes = Load32(parameter + 20);
    const uint32_t size = Load32(parameter + 24);
    // An oversized request allocates nothing, which bounds the memory a caller's size field can
    // claim.
    std::vector<uint8_t> data(size <= kVariableDataMax ? size : 0);
    auto* store = board_.Find<VariableStore>();
    name = NarrowName(wide);
    // Errors in the request are reported before the one the settings order, so variableWriteError_
    // shows only for a well-formed write with a store present.
    if (size > kVariableDataMax) {
      code = 0x85;
    } else if (wide.empty() || !memory.Read(Load32(parameter + 28), data.data(), data.size())) {
      code = 0x82;
    } else if (!store) {
      code = 0x87;
    } else if (variableWriteError_ != 0) {
      code = variableWriteError_;
    } else {
      store->Set(wide, guid, std::move(data), attributes);
    }
  }
  // The firmware replaces the request byte with its own and reports through bits 15-8 and
  // the error bit of the word at offset 24.
  word0 = static_cast<uint32_t>(code) << 8;
  Store32(command, word0);
  uint32_t flagsWord = Load32(command + 24);
  // Only bit 0 changes; the other bits go back as the caller set them.
  flagsWord = code == 0 ? (flagsWord & ~1u) : (flagsWord | 1u);
  Store32(command + 24, flagsWord);
  memory.Write(commandAddress, command, sizeof command);
  smi.description = "variable write \"" + name + "\" -> " + (code == 0 ? "done" : Hex(code));
  Record({"flash",
          "variable_write",
          {{"name", name}, {"code", code}, {"outcome", code == 0 ? "done" : "refused"}}});
}

void FlashFirmware::Persist(const std::filesystem::path& directory) {
  if (!chip_.Dirty()) {
    return;
  }
  // The dirty mark is cleared after the write, so if the write throws, the next call tries again.
  WriteFileAtomically(directory / kImageFile, chip_.Data(), FlashChip::kSize);
  chip_.SetDirty(false);
}

std::string FlashFirmware::Summary() const {
  return std::string("16 MB at 0xFF000000, secure flash ") + (secureFlash_ ? "on" : "off") +
         ", capsule loaded " + Hex(capsuleSize_) + " bytes";
}

}  // namespace vboard
