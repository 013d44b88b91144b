// A virtual board with the flash firmware, a fresh update module, and the views of the access
// log that the update tests assert on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/bytes.h"
#include "board/firmware/flash.h"
#include "flash/orveflash.h"
#include "platform/acpi.h"
#include "platform/driver.h"

namespace flashtest {

namespace logged = vboard::logged;
using vboard::Load32;
using vboard::Store32;

// Caller identities.
constexpr uint32_t kSelfWriting = 0x0100;

// The capsule file around a 16 MB image: the 4 KB header, then the image.
inline std::vector<uint8_t> MakeCapsule(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> capsule(orveflash::kCapsuleSize, 0);
  std::memcpy(capsule.data(), orveflash::kCapsuleGuid, 16);
  Store32(capsule.data() + 16, orveflash::kCapsuleHeaderSize);
  Store32(capsule.data() + 24, orveflash::kCapsuleSize);
  capsule[28] = 0x00;
  capsule[29] = 0x10;  // image offset 0x1000
  std::memcpy(capsule.data() + orveflash::kCapsuleHeaderSize, image.data(), image.size());
  return capsule;
}

// What the firmware's "capsule_piece" event says of a piece's bytes ("sum"): the 64-bit
// wrapping sum of the bytes taken as little-endian 8-byte words, worked out byte by byte.
inline uint64_t PieceSum(const uint8_t* bytes, size_t length) {
  uint64_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum += static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
  }
  return sum;
}

// The event of a piece the firmware took: the `length` bytes at `offset` of `capsule`.
inline vboard::Event AcceptedPiece(const uint8_t* capsule, uint32_t offset, uint32_t length) {
  return {"flash",
          "capsule_piece",
          {{"offset", offset},
           {"length", length},
           {"sum", PieceSum(capsule + offset, length)},
           {"outcome", "accepted"}}};
}

// A board built from the default profile with `overrides` merged over it.
class FlashBoard {
 public:
  explicit FlashBoard(const std::string& overrides = "{}")
      : board_(vboard::Profile::Parse(overrides, "test profile")), guard_(board_) {
    orveflash::ResetFlashModule();
    ResetAcpiCaches();
    firmware_ = board_.Find<vboard::FlashFirmware>();
  }
  ~FlashBoard() {
    orveflash::ResetFlashModule();
    ResetAcpiCaches();
  }

  vboard::Board& Board() { return board_; }
  vboard::FlashFirmware& Firmware() { return *firmware_; }
  std::vector<uint8_t>& Flash() { return firmware_->Chip().Bytes(); }
  uint8_t* FlashAt(uint32_t offset) { return Flash().data() + offset; }

  // A capsule of the flash as it is now: an update with it changes nothing that is compared.
  std::vector<uint8_t> CapsuleOfFlash() { return MakeCapsule(Flash()); }

  size_t Mark() { return board_.Log().Mark(); }

  std::vector<uint8_t> PostCodes(size_t from = 0) {
    std::vector<uint8_t> codes;
    for (const auto& a : board_.Log().Since(from)) {
      if (const auto* w = a.As<logged::PortWrite>(); w && w->port == 0x80) {
        codes.push_back(static_cast<uint8_t>(w->value));
      }
    }
    return codes;
  }
  size_t Smis(uint8_t value, size_t from = 0) {
    size_t n = 0;
    for (const auto& a : board_.Log().Since(from)) {
      if (const auto* smi = a.As<logged::Smi>(); smi && smi->value == value) {
        ++n;
      }
    }
    return n;
  }
  // What the flash services served (one event per request), of one service, in order.
  std::vector<vboard::Event> FlashEvents(const std::string& type, size_t from = 0) {
    std::vector<vboard::Event> events;
    for (vboard::Event& e : board_.Log().Events(from, "flash")) {
      if (e.type == type) {
        events.push_back(std::move(e));
      }
    }
    return events;
  }
  // CMOS writes as (index, value) pairs in order.
  std::vector<std::pair<uint8_t, uint8_t>> CmosWrites(size_t from = 0) {
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    for (const vboard::Event& e : board_.Log().Events(from, "cmos")) {
      if (e.type == "write") {
        writes.emplace_back(static_cast<uint8_t>(e.U("index")), static_cast<uint8_t>(e.U("value")));
      }
    }
    return writes;
  }

 private:
  vboard::Board board_;
  vboard::ActiveBoardGuard guard_;
  vboard::FlashFirmware* firmware_ = nullptr;
};

// The check and the update as the flashing tool calls them.
struct CallResult {
  uint32_t result;
  std::string message;
  int32_t blockCount;
};
inline CallResult Check(std::vector<uint8_t>& capsule, uint32_t flags = 0, uintptr_t cb = 0) {
  const uint32_t r = ULOX_check_bios_image(capsule.data(), cb, flags);
  return {r, ULOX_message, ULOX_block_count};
}
inline CallResult Update(std::vector<uint8_t>& capsule, uint32_t flags = 0, uintptr_t cb = 0) {
  const uint32_t r = ULOX_update_bios_firmware(capsule.data(), cb, flags);
  return {r, ULOX_message, ULOX_block_count};
}

}  // namespace flashtest
