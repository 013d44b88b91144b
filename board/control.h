// The tools' handle on the virtual board: open a board, read what it saw, keep its state.
//
// A plain C interface, so that the tools use one source natively (linked with the board) and
// on Windows (exported by TREL.dll under names that cannot be mistaken for the driver's).
// Text results are copied into the caller's buffer, NUL-terminated; every function returns the
// full length the text needs (without the NUL), so a caller can size its buffer and call again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VBOARD_BUILDING_DLL)
#define VBOARD_CONTROL_API __declspec(dllexport)
#elif defined(_WIN32)
#define VBOARD_CONTROL_API __declspec(dllimport)
#else
#define VBOARD_CONTROL_API
#endif

extern "C" {

// Names the program that opens boards ("meridan set"): in notices on stderr and in a board
// directory's lock, so that a process waiting for it can say whom it waits for.
VBOARD_CONTROL_API void VirtualBoard_SetClient(const char* name);
// Opens the board at path (a board directory, a profile .json, or empty/null for the built-in
// default board) and makes it the board the driver answers from. A board directory is locked
// against other processes until the board is closed; a process that holds it is waited for up
// to VBOARD_LOCK_WAIT_MS milliseconds (environment; 30000 when not set). Returns 0, or -1 with
// the reason in VirtualBoard_Error. Replaces a board opened before (which is closed first).
VBOARD_CONTROL_API int VirtualBoard_Open(const char* path);
// Saves what changed of the firmware's persistent state into the board directory, each file
// replaced whole. Returns 0, or -1 with the reason (naming the file) in VirtualBoard_Error.
VBOARD_CONTROL_API int VirtualBoard_Save(void);
// Saves (as VirtualBoard_Save) and closes the board, releasing its directory. Returns 0, or -1
// when the save failed (the board is closed all the same).
VBOARD_CONTROL_API int VirtualBoard_Close(void);
VBOARD_CONTROL_API size_t VirtualBoard_Error(char* buffer, size_t size);
// Cuts the board's power and gives it back: every chip whose state a board directory keeps
// (regulators, Super I/O and hardware monitor, pads, the processor's MSRs and mailbox, the
// package power limits) returns to its power-on values; the firmware's persistent state
// (variables, flash) stays. The next save records it. Returns 0, or -1 without a board.
VBOARD_CONTROL_API int VirtualBoard_PowerCycle(void);

// Debug output (OutputDebugStringA texts) from index `from` on, concatenated.
VBOARD_CONTROL_API size_t VirtualBoard_DebugText(size_t from, char* buffer, size_t size);
VBOARD_CONTROL_API size_t VirtualBoard_DebugCount(void);
// Lets go of the debug texts before number `count` (a tool that runs for days keeps them
// bounded); numbers keep counting every text, and one before the texts let go stands for the
// oldest kept.
VBOARD_CONTROL_API void VirtualBoard_ForgetDebug(size_t count);
// With a non-zero argument, every debug text is also written to stderr as it arrives.
VBOARD_CONTROL_API void VirtualBoard_EchoDebug(int enabled);

// The access log: its current length (a mark), and its entries from a mark on, one line each
// or as a JSON array.
VBOARD_CONTROL_API size_t VirtualBoard_LogMark(void);
VBOARD_CONTROL_API size_t VirtualBoard_LogText(size_t from, char* buffer, size_t size);
VBOARD_CONTROL_API size_t VirtualBoard_LogJson(size_t from, char* buffer, size_t size);
// What the log holds, for this board and the boards opened after: every entry (SIZE_MAX, as a
// board starts), the last `entries`, or with 0 counters only (nobody will read it). Marks keep
// counting every entry whatever is held.
VBOARD_CONTROL_API void VirtualBoard_KeepLog(size_t entries);
// The caller has taken the entries before `mark`; the log lets them go.
VBOARD_CONTROL_API void VirtualBoard_ForgetLog(size_t mark);

// A human-readable summary of the board.
VBOARD_CONTROL_API size_t VirtualBoard_Summary(char* buffer, size_t size);

// Board time: lets `ms` milliseconds pass (the models that run on board time follow), and the
// time now in milliseconds (the low 32 bits).
VBOARD_CONTROL_API void VirtualBoard_AdvanceTime(uint32_t ms);
VBOARD_CONTROL_API uint32_t VirtualBoard_TimeMs(void);

// What a tool needs to find its way on the board, as one JSON object: the SMI command port,
// the ACPI tables as an operating system finds them (RSDP first; signature, address, length
// and the bytes in hex), the PCI configuration window, the variable mailbox and the UEFI
// variables (name, GUID, attributes, bytes in hex). The tools read and write the hardware itself
// through the driver functions, so that what they do shows in the access log.
VBOARD_CONTROL_API size_t VirtualBoard_Inventory(char* buffer, size_t size);
// The flash image's layout as JSON: firmware volumes with their files, the record store and its
// records, the $BOOTEFI$ identity block and the BSA_ block.
VBOARD_CONTROL_API size_t VirtualBoard_FlashMap(char* buffer, size_t size);

}  // extern "C"
