// The build data block. These objects lie together at the start of the module's writable data
// in this order (the file is compiled without section splitting or reordering, and with zeros
// kept in .data), so that a dump of the module shows the block as the flashing tool sees it.
#include "flash/exports/build_data.h"

namespace {

// The 64-bit build is a later release line of the same board firmware.
constexpr bool kWide = sizeof(void*) == 8;

struct ReleaseText {
  char major[4];
  char minor[4];
  char date[12];
};
constexpr ReleaseText kRelease32{"08", "07", "12/05/2022"};
constexpr ReleaseText kRelease64{"04", "05", "10/20/2022"};
constexpr ReleaseText kRelease = kWide ? kRelease64 : kRelease32;

constexpr uint32_t kInitialCallerId = 0xFFFFFFFFu;

}  // namespace

extern "C" {
char ULOX_mb[20] = "ORCHID-Z900-Q-K7";
char ULOX_customer[8] = "VYMO";
char ULOX_major_version[4] = {kRelease.major[0], kRelease.major[1], kRelease.major[2],
                              kRelease.major[3]};
char ULOX_minor_version[4] = {kRelease.minor[0], kRelease.minor[1], kRelease.minor[2],
                              kRelease.minor[3]};
char ULOX_date[12] = {kRelease.date[0], kRelease.date[1], kRelease.date[2],  kRelease.date[3],
                      kRelease.date[4], kRelease.date[5], kRelease.date[6],  kRelease.date[7],
                      kRelease.date[8], kRelease.date[9], kRelease.date[10], kRelease.date[11]};
uint32_t ULOX_flash_size = 0x01000000u;
uint32_t ULOX_caller_id = kInitialCallerId;
char ULOX_Model_String[20] = "ORCHID Z900-Q K7";
uint32_t ULOX_systemflag = 6;
uint32_t ULOX_pmbase = 0x1800;
uint32_t ULOX_A_S5_Pkg = 7;
uint32_t ULOX_logo = 1;
}

namespace {
// The mailboxes' port and variable-write SMI value live in the block but are not exported.
[[gnu::used]] uint16_t g_smiCommandPort = 0x00B2;
[[gnu::used]] uint8_t g_variableWriteSmi = 0xEF;
}  // namespace

extern "C" {
uint32_t ULOX_product = 0;
uint32_t ULOX_boot_block_version = 0;
uint32_t ULOX_hardware_compatible_version = 0;
int32_t ULOX_block_count = 0;
char ULOX_message[128] = "";
}

namespace orveflash {

uint16_t SmiCommandPort() {
  return g_smiCommandPort;
}
uint8_t VariableWriteSmiValue() {
  return g_variableWriteSmi;
}

void ResetBuildData() {
  ULOX_caller_id = kInitialCallerId;
  ULOX_block_count = 0;
  __builtin_memset(ULOX_message, 0, sizeof ULOX_message);
}

}  // namespace orveflash
