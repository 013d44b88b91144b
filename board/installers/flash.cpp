// The flash chip and the firmware's flash services, from the profile and the board directory.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/firmware/flash.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

namespace {

// Gathers what the flash firmware needs, the faults it is to play out and the 16 MB of contents,
// and attaches one model built from it. OffsetSet reads the lists of offsets, FlashSettings joins
// them with the other settings and picks the image, and InstallFlashFirmware passes the result to
// the model. The image comes from a file in the board directory if there is one, otherwise it is
// made from profile settings.
std::set<uint32_t> OffsetSet(const Profile& p, const std::string& pointer) {
  std::set<uint32_t> offsets;
  // No list gives an empty set, and an offset listed twice is kept once.
  if (const nlohmann::json* list = p.Node(pointer)) {
    if (!list->is_array()) {
      p.Fail(pointer, "expected an array of offsets");
    }
    for (size_t i = 0; i < list->size(); ++i) {
      offsets.insert(
          static_cast<uint32_t>(p.Number((*list)[i], pointer + "/" + std::to_string(i))));
    }
  }
  return offsets;
}

FlashFirmware::Settings FlashSettings(const Board& board) {
  const Profile& p = board.GetProfile();
  FlashFirmware::Settings s;
  s.secureFlash = p.Bool("/firmware/secure_flash", true);
  const std::string verification = p.String("/firmware/verification", "pass");
  // Only the two exact words are accepted, so a misspelt "Fail" stops the build instead of
  // counting as "pass" in the comparison below.
  if (verification != "pass" && verification != "fail") {
    p.Fail("/firmware/verification", "expected \"pass\" or \"fail\"");
  }
  s.verificationFails = verification == "fail";
  s.refusedPieces = OffsetSet(p, "/firmware/refuse_capsule_pieces");
  s.failingErases = OffsetSet(p, "/firmware/failing_erases");
  s.failingWrites = OffsetSet(p, "/firmware/failing_writes");
  const std::string variableWrite = p.String("/firmware/variable_write", "handled");
  if (variableWrite != "handled" && variableWrite != "unhandled") {
    p.Fail("/firmware/variable_write", "expected \"handled\" or \"unhandled\"");
  }
  s.variableWriteHandled = variableWrite == "handled";
  const uint32_t error = p.U32("/firmware/variable_write_error", 0);
  // Checked before the cast: 0x100 would otherwise become 0, the value that stands when no error
  // is set.
  if (error > 0xFF) {
    p.Fail("/firmware/variable_write_error", "a firmware code is one byte");
  }
  s.variableWriteError = static_cast<uint8_t>(error);

  // The flash contents: the board directory's flash.bin, else the synthetic image.
  const std::filesystem::path file = board.Directory().empty()
                                         ? std::filesystem::path{}
                                         : board.Directory() / FlashFirmware::kImageFile;
  std::error_code ec;
  // With an error code passed in, exists returns false instead of throwing, so a path that cannot
  // be examined leads to the synthetic image.
  if (!file.empty() && std::filesystem::exists(file, ec)) {
    const std::string content = ReadTextFile(file, "flash image");
    std::vector<uint8_t> bytes(content.begin(), content.end());
    // The size must match the chip exactly; a shorter or longer file is neither padded nor cut.
    if (bytes.size() != FlashChip::kSize) {
      throw ProfileError(DisplayPath(file) + ": a flash image is exactly 16 MB (0x1000000 bytes)");
    }
    s.image = std::move(bytes);
  } else {
    // These settings are read only on this path. With an image file present, the model, maker and
    // other values under /firmware/flash have no effect.
    SyntheticFlashOptions options;
    options.model = p.String("/firmware/flash/model", options.model);
    options.maker = p.String("/firmware/flash/maker", options.maker);
    options.project = p.String("/firmware/flash/project", options.project);
    options.outdated = p.U8("/firmware/flash/outdated", 0);
    options.bootBlock = p.U32("/firmware/flash/boot_block", options.bootBlock);
    s.image = SyntheticFlashFor(options);
  }
  return s;
}

}  // namespace

void InstallFlashFirmware(Board& board) {
  board.Add(std::make_unique<FlashFirmware>(board, FlashSettings(board)));
}

}  // namespace vboard
