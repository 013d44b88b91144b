#include "host/orveflash/flash_report.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "board/bytes.h"

namespace orveflash_tool {

namespace {

constexpr uint64_t kPostPort = 0x80;
constexpr uint64_t kCmosIndexPort = 0x70;
constexpr uint64_t kCmosDataPort = 0x71;
constexpr uint64_t kEraseSmi = 0x22;
constexpr uint64_t kWriteSmi = 0x23;
constexpr uint8_t kCmosReported[] = {0x6E, 0x78};

}  // namespace

std::vector<uint8_t> WrapCapsule(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> capsule(kCapsuleFileSize, 0);
  std::memcpy(capsule.data(), orveflash::kCapsuleGuid, sizeof orveflash::kCapsuleGuid);
  vboard::Store32(capsule.data() + 16, kCapsuleHeaderSize);
  vboard::Store32(capsule.data() + 20, 0);  // flags
  vboard::Store32(capsule.data() + 24, kCapsuleFileSize);
  capsule[28] = static_cast<uint8_t>(kCapsuleHeaderSize & 0xFF);
  capsule[29] = static_cast<uint8_t>(kCapsuleHeaderSize >> 8);
  std::memcpy(capsule.data() + kCapsuleHeaderSize, image.data(),
              std::min<size_t>(image.size(), kFlashImageSize));
  return capsule;
}

nlohmann::ordered_json BoardActivity(const nlohmann::json& log) {
  nlohmann::ordered_json postCodes = nlohmann::ordered_json::array();
  size_t erases = 0;
  size_t writes = 0;
  std::optional<uint8_t> cmosIndex;
  std::optional<uint8_t> cmos[2];
  for (const auto& entry : log) {
    const std::string kind = entry.value("kind", "");
    if (kind == "smi") {
      const uint64_t value = entry.value("value", uint64_t{0});
      erases += value == kEraseSmi;
      writes += value == kWriteSmi;
    } else if (kind == "port-write") {
      const uint64_t port = entry.value("port", uint64_t{0});
      const uint64_t value = entry.value("value", uint64_t{0});
      if (port == kPostPort) {
        postCodes.push_back(vboard::Hex(value & 0xFF, 2));
      } else if (port == kCmosIndexPort) {
        cmosIndex = static_cast<uint8_t>(value & 0x7F);
      } else if (port == kCmosDataPort && cmosIndex) {
        for (size_t i = 0; i < 2; ++i) {
          if (*cmosIndex == kCmosReported[i]) {
            cmos[i] = static_cast<uint8_t>(value);
          }
        }
      }
    }
  }
  nlohmann::ordered_json cmosJson = nlohmann::ordered_json::object();
  for (size_t i = 0; i < 2; ++i) {
    cmosJson[vboard::Hex(kCmosReported[i], 2)] =
        cmos[i] ? nlohmann::ordered_json(*cmos[i]) : nlohmann::ordered_json(nullptr);
  }
  nlohmann::ordered_json activity;
  activity["post_codes"] = postCodes;
  activity["erase_commands"] = erases;
  activity["write_commands"] = writes;
  activity["cmos"] = cmosJson;
  return activity;
}

}  // namespace orveflash_tool
