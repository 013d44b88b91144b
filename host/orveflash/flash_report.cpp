/*
 * Wraps a flash image in a capsule, and turns what the update module leaves behind into JSON: its
 * data fields, and the outcome of one call. CallJson joins the result, message and block count
 * with BoardActivity's digest of the log from a mark on. The mark therefore has to be taken before
 * the call, and the report built before another call changes the module's fields.
 */
#include "host/orveflash/flash_report.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "board/bytes.h"
#include "host/common/board_client.h"
#include "host/orveflash/module_view.h"

namespace orveflash_tool {

namespace {

constexpr uint64_t kPostPort = 0x80;
constexpr uint64_t kCmosIndexPort = 0x70;
constexpr uint64_t kCmosDataPort = 0x71;
constexpr uint64_t kEraseSmi = 0x22;
constexpr uint64_t kWriteSmi = 0x23;
constexpr uint8_t kCmosReported[] = {0x6E, 0x78};

}  // namespace

// The result has the same size for any image: a short one leaves zeros at the end, and a long one
// is cut at kFlashImageSize. The copy relies on kCapsuleFileSize having room for the header and a
// full image.
std::vector<uint8_t> WrapCapsule(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> capsule(kCapsuleFileSize, 0);
  std::memcpy(capsule.data(), orveflash::kCapsuleGuid, sizeof orveflash::kCapsuleGuid);
  vboard::Store32(capsule.data() + 16, kCapsuleHeaderSize);
  vboard::Store32(capsule.data() + 20, 0);  // flags
  vboard::Store32(capsule.data() + 24, kCapsuleFileSize);
  // The header size again, as a 16-bit number with the low byte first: 0x1000 would be stored as
  // 00 10.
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
  // CMOS is written in two steps, an index and then its data, so the last index is carried from
  // entry to entry. A data write before any index is ignored, as its target is unknown.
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
        // Codes stay in log order with repeats kept, each cut to its low byte.
        postCodes.push_back(vboard::Hex(value & 0xFF, 2));
      } else if (port == kCmosIndexPort) {
        // Bit 7 of the index port is the PC's NMI mask and no part of the address, so a write of
        // 0xEE selects 0x6E.
        cmosIndex = static_cast<uint8_t>(value & 0x7F);
      } else if (port == kCmosDataPort && cmosIndex) {
        for (size_t i = 0; i < 2; ++i) {
          if (*cmosIndex == kCmosReported[i]) {
            // A later write to the same index replaces the earlier one, so the last value is
            // reported.
            cmos[i] = static_cast<uint8_t>(value);
          }
        }
      }
    }
  }
  nlohmann::ordered_json cmosJson = nlohmann::ordered_json::object();
  for (size_t i = 0; i < 2; ++i) {
    // Null means the log shows no write to that index, which differs from a written 0.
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

nlohmann::ordered_json BuildDataJson(const FlashModule& m) {
  auto text = [](const char* field, size_t size) {
    // A text that fills its whole field has no terminating zero, so the length is bounded by the
    // field's size.
    return std::string(field, strnlen(field, size));
  };
  nlohmann::ordered_json j;
  j["ULOX_mb"] = text(m.mb, 20);
  j["ULOX_customer"] = text(m.customer, 8);
  j["ULOX_major_version"] = text(m.majorVersion, 4);
  j["ULOX_minor_version"] = text(m.minorVersion, 4);
  j["ULOX_date"] = text(m.date, 12);
  // The numbers are read through the module's pointers, so they must be resolved before this runs.
  j["ULOX_flash_size"] = Hex32(*m.flashSize);
  j["ULOX_caller_id"] = Hex32(*m.callerId);
  j["ULOX_Model_String"] = text(m.modelString, 20);
  j["ULOX_systemflag"] = *m.systemflag;
  j["ULOX_pmbase"] = Hex32(*m.pmbase);
  j["ULOX_A_S5_Pkg"] = *m.aS5Pkg;
  j["ULOX_logo"] = *m.logo;
  j["ULOX_product"] = *m.product;
  j["ULOX_boot_block_version"] = *m.bootBlockVersion;
  j["ULOX_hardware_compatible_version"] = *m.hardwareCompatibleVersion;
  j["ULOX_block_count"] = *m.blockCount;
  j["ULOX_message"] = text(m.message, 128);
  j["sw_version"] = m.swVersion();
  return j;
}

nlohmann::ordered_json CallJson(const FlashModule& m, uint32_t result, size_t logMark) {
  nlohmann::ordered_json j;
  j["result"] = Hex32(result);
  j["message"] = std::string(m.message, strnlen(m.message, 128));
  j["block_count"] = *m.blockCount;
  j["board"] = BoardActivity(nlohmann::json::parse(tools::BoardLogJson(logMark)));
  return j;
}

}  // namespace orveflash_tool
