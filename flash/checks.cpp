#include "flash/checks.h"

#include "flash/channel.h"
#include "flash/exports/build_data.h"
#include "flash/mailbox.h"
#include "flash/orveflash.h"
#include "platform/le_bytes.h"

namespace orveflash {

const char kMessageIntegrity[] = "Image integrity check failed.";

namespace {

// The board and firmware line this module is built for. Held apart from the exported build
// data: a caller that writes into ULOX_mb changes nothing here.
constexpr char kModelText[] = "ORCHID-Z900-Q-K7";
constexpr char kMakerText[] = "VYMO";
constexpr char kProjectCode[5] = {'X', '2', '8', '4', '6'};

constexpr char kBootBlockSignature[9] = {'$', 'B', 'O', 'O', 'T', 'E', 'F', 'I', '$'};
constexpr uint32_t kBootOutdated = 11;
constexpr uint32_t kBootModel = 14;
constexpr uint32_t kBootMaker = 74;
constexpr uint32_t kBootProject = 106;
// The block's fields end with the project code: a block must have this many bytes in the window.
constexpr uint32_t kBootBlockSpan = kBootProject + sizeof kProjectCode;

// Firmware volumes whose header carries "_FVH" at offset 40.
constexpr uint32_t kFirmwareVolumes[] = {0x500000, 0x6A0000, 0x6E0000, 0xF00000, 0xCD0000};
constexpr uint32_t kVolumeSignatureOffset = 40;

// Compares the running firmware's text with ours through our NUL.
bool SameText(const uint8_t* field, const char* text) {
  for (uint32_t i = 0;; ++i) {
    if (field[i] != static_cast<uint8_t>(text[i])) {
      return false;
    }
    if (text[i] == 0) {
      return true;
    }
  }
}

bool IsBootBlockAt(const uint8_t* at) {
  return __builtin_memcmp(at, kBootBlockSignature, sizeof kBootBlockSignature) == 0;
}

// Whether any of the 64 start positions from `at` has the signature's first and last bytes in
// place: a full match needs both. The loop has no early exit, so it runs as vector compares.
bool AnyCandidateIn64(const uint8_t* at) {
  constexpr uint32_t n = sizeof kBootBlockSignature;
  constexpr uint8_t first = static_cast<uint8_t>(kBootBlockSignature[0]);
  constexpr uint8_t last = static_cast<uint8_t>(kBootBlockSignature[n - 1]);
  uint8_t any = 0;
  for (uint32_t k = 0; k < 64; ++k) {
    any |= static_cast<uint8_t>((at[k] == first) & (at[k + n - 1] == last));
  }
  return any != 0;
}

// The first start position in the window where the whole signature matches, looking at every
// start: 64 at a time for the two bytes a match needs, then each of those 64 in full where any
// has them.
const uint8_t* FindBootBlock(const uint8_t* top) {
  constexpr uint32_t lastStart = kTopWindowSize - kBootBlockSpan;
  uint32_t i = 0;
  for (; i + 64 <= lastStart + 1; i += 64) {
    if (!AnyCandidateIn64(top + i)) {
      continue;
    }
    for (uint32_t k = 0; k < 64; ++k) {
      if (IsBootBlockAt(top + i + k)) {
        return top + i + k;
      }
    }
  }
  for (; i <= lastStart; ++i) {
    if (IsBootBlockAt(top + i)) {
      return top + i;
    }
  }
  return nullptr;
}

}  // namespace

void SetMessage(const char* text) {
  uint32_t i = 0;
  for (; text[i] != 0 && i + 1 < sizeof ULOX_message; ++i) {
    ULOX_message[i] = text[i];
  }
  ULOX_message[i] = 0;
}

uint16_t CallerCode() {
  return static_cast<uint16_t>(ULOX_caller_id & 0xFFFFu);
}

bool IsSelfWritingCaller(uint16_t caller) {
  return caller >= 0x0100 && caller <= 0x01FF && caller != 0x0101;
}

bool IsAcceptedCaller(uint16_t caller) {
  return (caller >= 0x0100 && caller <= 0x01FF) || caller == 0x0200 || caller == 0x0202 ||
         caller == 0x2101 || caller == 0x0300;
}

uint32_t RunCapsuleChecks(uint8_t* capsule, uint8_t** image) {
  const uint32_t flags = CurrentCall().flags;
  if (!QuerySecureFlash()) {
    return kResultSecurity;
  }
  if (!capsule || __builtin_memcmp(capsule, kCapsuleGuid, sizeof kCapsuleGuid) != 0 ||
      Load32(capsule + 16) != kCapsuleHeaderSize) {
    SetMessage("The file format is not correct. Ensure that the filename extension is .CAP.");
    return kResultBadCapsule;
  }
  // The 16 MB image must lie inside the declared capsule; an offset that puts it past the end
  // would steer every flash read and write past the caller's buffer.
  const uint32_t imageOffset = static_cast<uint32_t>(capsule[28] | capsule[29] << 8);
  if (Load32(capsule + 24) != kCapsuleSize || imageOffset > kCapsuleSize - kFlashSize) {
    SetMessage("Failed to securely load BIOS.");
    return kResultCapsuleLoad;
  }
  const bool checkRun = CheckRun();
  if (checkRun && !LoadCapsule(capsule, kCapsuleSize)) {
    SetMessage("Failed to securely load BIOS.");
    return kResultCapsuleLoad;
  }

  const uint16_t caller = CallerCode();
  bool verify = true;
  uint32_t verifyFlags = flags;
  if (flags & UF_VERIFY_ALT) {
    verify = true;
  } else if (caller == 0x0101 || caller == 0x0200) {
    verify = !checkRun;
  } else if (caller == 0x0300) {
    verify = !checkRun;
    verifyFlags |= UF_VERIFY_ALT;
  } else if (caller >= 0x0100 && caller <= 0x01FF) {
    verify = true;
  } else {
    verify = !checkRun;
  }
  if (verify && !VerifyCapsule(verifyFlags, kCapsuleSize)) {
    SetMessage("Security verification failed.");
    return kResultSecurity;
  }
  *image = capsule + imageOffset;
  return kResultOk;
}

bool PassesWritingGate() {
  return (CurrentCall().flags & UF_VERIFY_ALT) || CheckRun() || IsSelfWritingCaller(CallerCode());
}

uint32_t RunBoardChecks() {
  const uint32_t flags = CurrentCall().flags;
  const uint8_t* block = FindBootBlock(TopWindow());
  if (!block) {
    return kResultNoBootBlock;
  }
  const bool checkBoard = (flags & UF_SKIP_BOARD_CHECK) == 0;
  if (checkBoard) {
    if (__builtin_memcmp(block + kBootProject, kProjectCode, sizeof kProjectCode) != 0) {
      return kResultProjectMismatch;
    }
    if (!SameText(block + kBootModel, kModelText)) {
      return kResultModelMismatch;
    }
    if (!SameText(block + kBootMaker, kMakerText)) {
      return kResultMakerMismatch;
    }
    if ((flags & UF_SKIP_MAIN_REGIONS) && !(flags & UF_SKIP_FV_CHECK)) {
      const uint8_t* flash = FlashWindow();
      for (uint32_t volume : kFirmwareVolumes) {
        if (__builtin_memcmp(flash + volume + kVolumeSignatureOffset, "_FVH", 4) != 0) {
          return kResultLayoutMismatch;
        }
      }
    }
  }
  SetMessage("Image outdated. ");
  if (checkBoard && block[kBootOutdated] != 0) {
    return kResultOutdated;
  }
  return kResultOk;
}

}  // namespace orveflash
