// The tool's views of one module call: the capsule around a flash image, and what the virtual
// board saw during the call (from its access log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash/orveflash.h"
#include "host/common/tool_support.h"

namespace orveflash_tool {

// The capsule format is the module's own (flash/orveflash.h).
constexpr uint32_t kFlashImageSize = orveflash::kFlashSize;
constexpr uint32_t kCapsuleHeaderSize = orveflash::kCapsuleHeaderSize;
constexpr uint32_t kCapsuleFileSize = orveflash::kCapsuleSize;

// The capsule file for a 16 MB flash image: the 4 KB header with the capsule GUID, header size
// 0x1000, capsule image size 0x1001000 and image offset 0x1000, then the image.
std::vector<uint8_t> WrapCapsule(const std::vector<uint8_t>& image);

// {"post_codes": ["0xF0", ...], "erase_commands": N, "write_commands": N,
//  "cmos": {"0x6E": N, "0x78": N}} from the board's access log (a JSON array) of one call. A
// CMOS byte that the call did not write is null.
nlohmann::ordered_json BoardActivity(const nlohmann::json& log);

struct FlashModule;

// The build data as `info --json` gives it: every ULOX_ object by its export name, then
// sw_version (the answer of ULOX_check_bios_sw_version).
nlohmann::ordered_json BuildDataJson(const FlashModule& m);

// One module call's answer: {"result", "message", "block_count", "board": BoardActivity} with
// what the board saw from `logMark` on.
nlohmann::ordered_json CallJson(const FlashModule& m, uint32_t result, size_t logMark);

using tools::Hex32;

}  // namespace orveflash_tool
