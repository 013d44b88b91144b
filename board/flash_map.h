// Reads the layout of a flash image back from its bytes: the firmware volumes and the files in
// them, the record store, the $BOOTEFI$ identity block and the BSA_ block. Used by the tools to
// show where things sit; it trusts nothing in the image and stops a walk at the first structure
// that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace vboard {

// {"size", "volumes": [{"offset", "length", "guid", "revision", "header_length",
//  "checksum_ok", "files": [{"offset", "guid", "type", "size"}]}],
//  "record_store": {"offset", "records": [{"offset", "signature", "length"}]} | null,
//  "boot_block": {"offset", "outdated", "model", "maker", "project"} | null,
//  "bsa": {"offset", "length"} | null}
nlohmann::json DescribeFlash(const uint8_t* image, size_t size);

}  // namespace vboard
