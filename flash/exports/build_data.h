// The build data block: the seventeen exported objects that tell a flashing tool which board
// and release this module serves, plus the two mailbox constants that sit among them.
#pragma once

#include <stdint.h>

extern "C" {
extern char ULOX_mb[20];
extern char ULOX_customer[8];
extern char ULOX_major_version[4];
extern char ULOX_minor_version[4];
extern char ULOX_date[12];
extern uint32_t ULOX_flash_size;
// Written by the caller before the first check; only its low 16 bits name the caller.
extern uint32_t ULOX_caller_id;
extern char ULOX_Model_String[20];
extern uint32_t ULOX_systemflag;
extern uint32_t ULOX_pmbase;
extern uint32_t ULOX_A_S5_Pkg;
extern uint32_t ULOX_logo;
extern uint32_t ULOX_product;
extern uint32_t ULOX_boot_block_version;
extern uint32_t ULOX_hardware_compatible_version;
// 4 KB blocks: a check counts up what an update will write, the update counts down to 0.
extern int32_t ULOX_block_count;
extern char ULOX_message[128];
}

namespace orveflash {

// The firmware's SMI command port and the SMI value of the variable-write request, as the
// build data block holds them.
uint16_t SmiCommandPort();
uint8_t VariableWriteSmiValue();

// Puts the caller-writable build data back to its load-time values.
void ResetBuildData();

}  // namespace orveflash
