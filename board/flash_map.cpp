/*
 * Finds structures in a flash image by their signatures and describes them as one JSON object.
 * Volumes are gathered from the whole image, while the record store, the boot block and the BSA_
 * block are each taken from the first match and stay null without one. The scans do not depend on
 * each other. A length read from the image is checked against the room left before a walk steps by
 * it.
 */
#include "board/flash_map.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "board/bytes.h"

namespace vboard {

namespace {

// Firmware volume header fields.
constexpr size_t kFvFileSystemGuid = 16;
constexpr size_t kFvLength = 32;
constexpr size_t kFvSignature = 40;
constexpr size_t kFvHeaderLengthField = 48;
constexpr size_t kFvRevisionField = 55;
constexpr size_t kFvMinimumHeader = 72;  // with one block-map entry and its terminator
constexpr uint32_t kVolumeAlignment = 0x1000;
// FFS file header fields.
constexpr size_t kFileType = 18;
constexpr size_t kFileSize = 20;
constexpr size_t kFileHeaderSize = 24;
constexpr uint32_t kRecordStoreSize = 0x4000;
// The last field read, the project, starts at 106 and takes 5 bytes, so a match needs 111 bytes of
// image.
constexpr uint32_t kBootBlockSpan = 111;
constexpr uint32_t kBsaAlignment = 0x1000;

std::string GuidText(const uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Load32(g),
                g[4] | g[5] << 8, g[6] | g[7] << 8, g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}

const char* FileTypeName(uint8_t type) {
  switch (type) {
    case 0x01:
      return "raw";
    case 0x02:
      return "freeform";
    case 0x03:
      return "security core";
    case 0x04:
      return "PEI core";
    case 0x05:
      return "DXE core";
    case 0x06:
      return "PEI module";
    case 0x07:
      return "driver";
    case 0x09:
      return "application";
    case 0x0B:
      return "volume image";
    case 0xF0:
      return "pad";
    default:
      return "other";
  }
}

std::string Text(const uint8_t* field, size_t room) {
  size_t n = 0;
  while (n < room && field[n] != 0) {
    ++n;
  }
  std::string text(reinterpret_cast<const char*>(field), n);
  // Bytes from 0x80 up become dots too, whether char is signed or not, so the JSON text stays
  // plain ASCII.
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) {
      c = '.';
    }
  }
  return text;
}

bool Erased(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0xFF) {
      return false;
    }
  }
  return true;
}

// Offsets in the walk are relative to the volume; the caller must already have checked that length
// lies inside the image.
nlohmann::json Files(const uint8_t* image, uint64_t volume, uint64_t length, size_t header) {
  nlohmann::json files = nlohmann::json::array();
  uint64_t at = (header + 7) & ~uint64_t{7};
  while (at + kFileHeaderSize <= length) {
    const uint8_t* file = image + volume + at;
    if (Erased(file, kFileHeaderSize)) {
      break;  // free space
    }
    const uint32_t size = file[kFileSize] | file[kFileSize + 1] << 8 | file[kFileSize + 2] << 16;
    // The size counts the header, so a smaller one is malformed, and a size of 0 would keep the
    // walk in place for ever.
    if (size < kFileHeaderSize || size > length - at) {
      break;
    }
    files.push_back({{"offset", volume + at},
                     {"guid", GuidText(file)},
                     {"type", FileTypeName(file[kFileType])},
                     {"size", size}});
    // Files start on 8-byte boundaries: one at 72 with size 30 ends at 102, and the next is looked
    // for at 104.
    at = (at + size + 7) & ~uint64_t{7};
  }
  return files;
}

}  // namespace

nlohmann::json DescribeFlash(const uint8_t* image, size_t size) {
  nlohmann::json map;
  map["size"] = size;
  nlohmann::json volumes = nlohmann::json::array();
  for (uint64_t at = 0; at + kFvMinimumHeader <= size; at += kVolumeAlignment) {
    const uint8_t* fv = image + at;
    if (std::memcmp(fv + kFvSignature, "_FVH", 4) != 0) {
      continue;
    }
    uint64_t length = 0;
    std::memcpy(&length, fv + kFvLength, sizeof length);
    const size_t header = fv[kFvHeaderLengthField] | fv[kFvHeaderLengthField + 1] << 8;
    // A volume that fails this is still listed, but with no files and checksum_ok false.
    const bool fits = length >= kFvMinimumHeader && length <= size - at &&
                      header >= kFvMinimumHeader && header <= length;
    uint16_t sum = 0;
    // The header's 16-bit words, checksum field included, must add up to 0 modulo 65536. The loop
    // is skipped when the volume does not fit, leaving sum at 0, which is why checksum_ok tests
    // fits as well.
    for (size_t i = 0; fits && i + 1 < header; i += 2) {
      sum = static_cast<uint16_t>(sum + (fv[i] | fv[i + 1] << 8));
    }
    nlohmann::json volume = {{"offset", at},
                             {"length", length},
                             {"guid", GuidText(fv + kFvFileSystemGuid)},
                             {"revision", fv[kFvRevisionField]},
                             {"header_length", header},
                             {"checksum_ok", fits && sum == 0}};
    volume["files"] = fits ? Files(image, at, length, header) : nlohmann::json::array();
    volumes.push_back(volume);
    if (fits) {
      // Moves to the volume's last page, and the loop's own step goes past it: a length of 0x2800
      // rounds up to 0x3000, so 0x2000 is added here and 0x1000 there. A volume that does not fit
      // is passed by one page only, so those after it are still found.
      at += ((length + kVolumeAlignment - 1) & ~uint64_t{kVolumeAlignment - 1}) - kVolumeAlignment;
    }
  }
  map["volumes"] = volumes;

  map["record_store"] = nullptr;
  for (uint64_t at = 0; at + kRecordStoreSize <= size; at += kVolumeAlignment) {
    if (std::memcmp(image + at, "$NVR", 4) != 0) {
      continue;
    }
    nlohmann::json records = nlohmann::json::array();
    uint32_t offset = 8;
    while (offset + 8 <= kRecordStoreSize) {
      const uint8_t* record = image + at + offset;
      if (Load32(record) == 0xFFFFFFFFu) {
        break;
      }
      const uint32_t length = Load32(record + 4);
      // The loop condition keeps this subtraction from wrapping, and no sum is formed that a huge
      // length could overflow.
      if (length > kRecordStoreSize - offset - 8) {
        break;
      }
      records.push_back(
          {{"offset", at + offset}, {"signature", Text(record, 4)}, {"length", length}});
      // A length of 5 is padded to 8, so the next record starts 16 bytes on.
      offset += 8 + ((length + 3) & ~3u);
    }
    map["record_store"] = {{"offset", at}, {"records", records}};
    break;
  }

  map["boot_block"] = nullptr;
  // Unlike the other scans this one tries every byte offset; the one-character test spares most
  // memcmp calls.
  for (uint64_t at = 0; at + kBootBlockSpan <= size; ++at) {
    if (image[at] != '$' || std::memcmp(image + at, "$BOOTEFI$", 9) != 0) {
      continue;
    }
    const uint8_t* boot = image + at;
    map["boot_block"] = {{"offset", at},
                         {"outdated", boot[11]},
                         {"model", Text(boot + 14, 60)},
                         {"maker", Text(boot + 74, 32)},
                         {"project", Text(boot + 106, 5)}};
    break;
  }

  map["bsa"] = nullptr;
  // The 8 bytes asked for cover the signature and the length word; the block's body is not read.
  for (uint64_t at = 0; at + 8 <= size; at += kBsaAlignment) {
    if (std::memcmp(image + at, "BSA_", 4) == 0) {
      map["bsa"] = {{"offset", at}, {"length", Load32(image + at + 4)}};
      break;
    }
  }
  return map;
}

}  // namespace vboard
