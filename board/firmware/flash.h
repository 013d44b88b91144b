// The firmware's SMI handlers that update the board's 16 MB SPI flash (board/devices/
// flash_chip.h), and the synthetic image a new board's flash starts with.
//
// The chip sits behind the flash window at 0xFF000000 (16 MB); its top 1 MB is also the top
// window at 0xFFF00000. The firmware serves the update module through port 0xB2:
//   0x1E secure-flash query, 0x1D capsule piece, 0x1F capsule verification (flash mailbox);
//   0x20 begin, 0x21 ClearNV, 0x22 erase, 0x23 write, 0x24 end (flash commands);
//   0xEF variable write (variable-write mailbox).
// Every handler reads its request from physical memory at the address the register block
// carries, the way the firmware does, and answers in place before the port write returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/devices/flash_chip.h"

namespace vboard {

// Where the default board's synthetic firmware keeps its structures (flash offsets).
struct SyntheticFlashLayout {
  static constexpr uint32_t kVolumes[5] = {0x500000, 0x6A0000, 0x6E0000, 0xF00000, 0xCD0000};
  static constexpr uint32_t kVolumeSignatureOffset = 40;
  static constexpr uint32_t kRecordStore = 0x564000;
  static constexpr uint32_t kRecordStoreSize = 0x4000;
  static constexpr uint32_t kBsaArea = 0x6A0000;
  static constexpr uint32_t kBsaAreaSize = 0x40000;
  static constexpr uint32_t kBsaBlock = 0x6A1000;
  static constexpr uint32_t kBsaLength = 0x40;
};

// The identity block and record set of a synthetic image (from the profile).
struct SyntheticFlashOptions {
  std::string model = "ORCHID-Z900-Q-K7";
  std::string maker = "VYMO";
  std::string project = "X2846";
  uint8_t outdated = 0;
  uint32_t bootBlock = 0xFF0000;  // flash offset of "$BOOTEFI$"
  bool operator==(const SyntheticFlashOptions&) const = default;
};
// A well-formed image: seven firmware volumes (the five at kVolumes, the NV store's and the main
// code's) whose FFS files hold the code, the record store with one "SICF" record among others,
// the BSA_ block and the $BOOTEFI$ block, the top one ending with the volume top file. The same
// options give the same bytes.
std::vector<uint8_t> BuildSyntheticFlash(const SyntheticFlashOptions& options);
// The same image, built once per process for the options last asked for and copied from then on:
// every board that powers on without a flash file of its own starts from it.
std::vector<uint8_t> SyntheticFlashFor(const SyntheticFlashOptions& options);

// The digest of one capsule piece in its "capsule_piece" event ("sum"): the 64-bit wrapping sum
// of its bytes taken as little-endian 8-byte words, the last one padded with zeros.
uint64_t CapsulePieceSum(const uint8_t* data, size_t length);

// One record of the record store at 0x564000: u32 signature, u32 length, data padded to 4.
struct FlashRecord {
  std::string signature;  // four ASCII characters
  std::vector<uint8_t> data;
};
// Writes a record store (8-byte header, the records, 0xFF after them) into 16 KB at `store`.
void WriteRecordStore(uint8_t* store, const std::vector<FlashRecord>& records);
// Reads the records back until the end mark or a record that does not fit.
std::vector<FlashRecord> ReadRecordStore(const uint8_t* store);

class FlashFirmware : public Component {
 public:
  static constexpr ComponentTag kTag = "flash";
  ComponentTag Tag() const override { return kTag; }
  // The chip's image in a board directory.
  static constexpr const char* kImageFile = "flash.bin";

  // Policy and fault switches, and what the chip holds at power-on.
  struct Settings {
    bool secureFlash = true;
    bool verificationFails = false;
    std::set<uint32_t> refusedPieces;  // capsule offsets
    std::set<uint32_t> failingErases;  // flash offsets
    std::set<uint32_t> failingWrites;
    bool variableWriteHandled = true;
    uint8_t variableWriteError = 0;  // firmware code, 0 = success
    std::vector<uint8_t> image;      // FlashChip::kSize bytes
  };

  FlashFirmware(Board& board, Settings settings);
  const char* Name() const override { return "flash"; }
  void Persist(const std::filesystem::path& directory) override;
  std::string Summary() const override;

  FlashChip& Chip() { return chip_; }
  const FlashChip& Chip() const { return chip_; }

  // How far the capsule being loaded has arrived without a gap.
  size_t LoadedCapsuleSize() const { return capsuleSize_; }
  // The verification kinds asked for, in order.
  const std::vector<uint8_t>& VerificationKinds() const { return verifications_; }
  size_t ClearNvRequests() const { return clearNvRequests_; }
  bool SessionOpen() const { return session_; }

 private:
  // Every request the handlers serve is one "flash" event, typed by the service.
  void Record(Event event);
  void ServeSecureFlashQuery(SmiContext& smi);
  void ServeCapsulePiece(SmiContext& smi);
  void ServeVerification(SmiContext& smi);
  void ServeFlashCommand(SmiContext& smi);
  void ServeVariableWrite(SmiContext& smi);
  void LayOutMailboxes();
  bool VerifyLoadedCapsule(uint32_t size) const;

  Board& board_;
  FlashChip chip_;
  // Fault and policy switches from the profile.
  bool secureFlash_ = true;
  bool verificationFails_ = false;
  std::set<uint32_t> refusedPieces_;  // capsule offsets
  std::set<uint32_t> failingErases_;  // flash offsets
  std::set<uint32_t> failingWrites_;
  bool variableWriteHandled_ = true;
  uint8_t variableWriteError_ = 0;  // firmware code, 0 = success

  // Of the capsule being loaded the firmware keeps its header, which the verification reads,
  // and how far it has arrived; the rest it digests as it comes (the sum in each piece's event),
  // as a signature check over the capsule would, and does not keep.
  std::vector<uint8_t> capsuleHeader_;
  size_t capsuleSize_ = 0;
  std::vector<uint8_t> verifications_;
  size_t clearNvRequests_ = 0;
  bool session_ = false;
};

}  // namespace vboard
