/*
 * Puts a C interface over one board at a time, so that a tool can open, save and power-cycle it
 * and read its logs, inventory and flash map as text. Opening makes the board active. Save, close
 * and power cycle touch only the board opened here, while the reading functions go to the active
 * board, which can be a different one. Client name, echo switch and log limit are globals that
 * outlive a board and apply to the next one opened.
 */
#include "board/control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include "board/board.h"
#include "board/chip_state.h"
#include "board/devices/pci.h"
#include "board/firmware/acpi.h"
#include "board/firmware/flash.h"
#include "board/firmware/variable_store.h"
#include "board/firmware/variables.h"
#include "board/flash_map.h"
#include "board/profile.h"

namespace {

std::unique_ptr<vboard::Board> g_board;
std::string g_error;
std::string g_client = "vboard";
bool g_echo = false;
size_t g_keepLog = vboard::AccessLog::kEverything;

// Decimal milliseconds; unset, empty or trailing text falls back to the default: "500" gives 500,
// "500ms" gives 30000.
uint32_t LockWaitMs() {
  const char* text = std::getenv("VBOARD_LOCK_WAIT_MS");
  if (text == nullptr || *text == '\0') {
    return 30000;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == '\0' && value <= 0xFFFFFFFFul ? static_cast<uint32_t>(value) : 30000;
}

// The control functions are a C interface: no exception crosses it.
template <class Fn>
auto Guarded(Fn fn, decltype(fn()) failed) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    g_error = e.what();
  } catch (...) {
    g_error = "unexpected failure of the board";
  }
  // Reached only after an exception was caught, with the reason already in g_error for
  // VirtualBoard_Error.
  return failed;
}

// Returns the full length without the terminator, whatever was copied. A null buffer asks for the
// size; a result of `size` or more means the text was cut: "hello" into 4 bytes stores "hel" and
// returns 5.
size_t CopyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer && size > 0) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

// The callback belongs to the board's debug sink, so the switch must be applied again to each
// board that is opened.
void ApplyEcho(vboard::Board& board) {
  if (g_echo) {
    board.Debug().echo = [](const std::string& s) {
      std::fwrite(s.data(), 1, s.size(), stderr);
      std::fflush(stderr);
    };
  } else {
    board.Debug().echo = nullptr;
  }
}

std::string HexBytes(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// A table's bytes as the operating system would copy them: its header's length, when the whole
// table lies in memory.
nlohmann::json AcpiTableJson(vboard::Board& board, const std::string& signature, uint64_t address,
                             uint32_t length) {
  nlohmann::json table;
  table["signature"] = signature;
  table["address"] = address;
  table["length"] = length;
  const uint8_t* bytes = board.Memory().Translate(address, length);
  // The length is still reported when the bytes cannot be given; they are then an empty string.
  table["bytes"] = bytes && length ? HexBytes(bytes, length) : std::string();
  return table;
}

nlohmann::json Inventory(vboard::Board& board) {
  using namespace vboard;
  nlohmann::json out;
  const AcpiFirmware* acpi = board.Find<AcpiFirmware>();
  uint32_t smiPort = board.GetProfile().U32("/chipset/smi_command_port", 0xB2);
  // A nonzero port from the ACPI firmware wins over the profile's value.
  if (acpi && acpi->SmiCommandPort() != 0) {
    smiPort = acpi->SmiCommandPort();
  }
  out["smi_command_port"] = smiPort;

  nlohmann::json tables = nlohmann::json::array();
  if (acpi) {
    if (acpi->RsdpAddress() != 0) {
      // The RSDP has no standard table header with a length at offset 4, so the 20 bytes of its
      // ACPI 1.0 form are used.
      tables.push_back(AcpiTableJson(board, "RSDP", acpi->RsdpAddress(), 20));
    }
    for (const AcpiFirmware::Table& table : acpi->Tables()) {
      // An ACPI table header holds its length at offset 4, after the 4-byte signature. A length
      // above 0x100000 (1 MiB) is passed on as 0, which gives no bytes and keeps a garbage header
      // from producing a huge dump.
      const uint32_t length = board.Memory().Read32(table.address + 4);
      tables.push_back(
          AcpiTableJson(board, table.signature, table.address, length <= 0x100000 ? length : 0));
    }
  }
  out["acpi_tables"] = tables;

  if (const PciConfigSpace* pci = board.Find<PciConfigSpace>()) {
    out["pci"] = {{"window", pci->Window()}, {"buses", 1}};
  } else {
    // A missing model is reported as null, not left out, so readers find the key in every
    // inventory.
    out["pci"] = nullptr;
  }
  if (const VariableMailboxFirmware* mailbox = board.Find<VariableMailboxFirmware>()) {
    out["variable_mailbox"] = {{"address", mailbox->Mailbox()},
                               {"smi_value", VariableMailboxFirmware::kSmiValue}};
  } else {
    out["variable_mailbox"] = nullptr;
  }
  nlohmann::json variables = nlohmann::json::array();
  if (const VariableStore* store = board.Find<VariableStore>()) {
    for (const auto& [key, variable] : store->All()) {
      variables.push_back({{"name", NarrowName(key.first)},
                           {"guid", key.second.ToString()},
                           {"attributes", variable.attributes},
                           {"size", variable.data.size()},
                           {"bytes", HexBytes(variable.data.data(), variable.data.size())}});
    }
  }
  out["variables"] = variables;
  return out;
}

vboard::Board& Current() {
  vboard::Board& board = vboard::Board::Active();
  return board;
}

// A text result, or the reason the board could not give it.
template <class Fn>
size_t TextOut(Fn text, char* buffer, size_t size) {
  // A failure comes back as ordinary text starting with "error: ", and its length is returned like
  // any other, so callers must look at the text to notice it.
  std::string result;
  try {
    result = text();
  } catch (const std::exception& e) {
    g_error = e.what();
    result = "error: " + g_error;
  }
  return CopyOut(result, buffer, size);
}

}  // namespace

extern "C" {

// Read only when a board is opened, so call it before VirtualBoard_Open; null restores the default
// name.
void VirtualBoard_SetClient(const char* name) {
  g_client = name ? name : "vboard";
}

int VirtualBoard_Open(const char* path) {
  // The previous board goes first, which releases its directory lock and lets the same directory
  // be opened again. If opening then fails, no board is open. To learn whether the old board was
  // saved, call VirtualBoard_Close beforehand.
  VirtualBoard_Close();
  try {
    vboard::Board::OpenOptions options;
    options.client = g_client;
    options.lockWaitMs = LockWaitMs();
    g_board = vboard::Board::Open(path ? path : "", options);
  } catch (const std::exception& e) {
    g_error = e.what();
    return -1;
  }
  vboard::Board::SetActive(g_board.get());
  ApplyEcho(*g_board);
  g_board->Log().Keep(g_keepLog);
  return 0;
}

int VirtualBoard_Save(void) {
  if (!g_board) {
    return 0;
  }
  return Guarded(
      [] {
        g_board->Persist();
        return 0;
      },
      -1);
}

// Saves while the board still exists, and clears the active pointer before destroying it, since
// the pointer would otherwise dangle. Another active board is left in place. The board is closed
// even when saving fails; the result then is -1.
int VirtualBoard_Close(void) {
  if (!g_board) {
    return 0;
  }
  const int saved = VirtualBoard_Save();
  if (vboard::Board::ActiveOrNull() == g_board.get()) {
    vboard::Board::SetActive(nullptr);
  }
  g_board.reset();
  return saved;
}

// Resets the chips in memory only; the directory follows at the next save or close. A board
// without chip states still returns 0.
int VirtualBoard_PowerCycle(void) {
  if (!g_board) {
    g_error = "no board is open";
    return -1;
  }
  if (auto* states = g_board->Find<vboard::ChipStates>()) {
    states->PowerCycle();
  }
  return 0;
}

// The text stays after later successes, so read it only when a call has reported failure.
size_t VirtualBoard_Error(char* buffer, size_t size) {
  return CopyOut(g_error, buffer, size);
}

size_t VirtualBoard_DebugText(size_t from, char* buffer, size_t size) {
  return TextOut([&] { return Current().Debug().All(from); }, buffer, size);
}

size_t VirtualBoard_DebugCount(void) {
  return Current().Debug().Count();
}

void VirtualBoard_EchoDebug(int enabled) {
  g_echo = enabled != 0;
  ApplyEcho(Current());
}

size_t VirtualBoard_LogMark(void) {
  return Current().Log().Mark();
}

void VirtualBoard_KeepLog(size_t entries) {
  // Remembered for later boards and applied through g_board, not Current(), so setting the limit
  // before opening does not build a default board.
  g_keepLog = entries;
  if (g_board) {
    g_board->Log().Keep(entries);
  }
}

void VirtualBoard_ForgetLog(size_t mark) {
  Current().Log().Forget(mark);
}

size_t VirtualBoard_LogText(size_t from, char* buffer, size_t size) {
  return TextOut([&] { return Current().Log().Format(from); }, buffer, size);
}

size_t VirtualBoard_LogJson(size_t from, char* buffer, size_t size) {
  return TextOut([&] { return Current().Log().Json(from).dump(); }, buffer, size);
}

void VirtualBoard_ForgetDebug(size_t count) {
  Current().Debug().Forget(count);
}

size_t VirtualBoard_Summary(char* buffer, size_t size) {
  return TextOut([&] { return Current().Summary(); }, buffer, size);
}

void VirtualBoard_AdvanceTime(uint32_t ms) {
  Current().Clock().Advance(ms);
}

uint32_t VirtualBoard_TimeMs(void) {
  // Cut to 32 bits, so take intervals by unsigned subtraction, which stays right across a wrap.
  return static_cast<uint32_t>(Current().Clock().Now());
}

size_t VirtualBoard_Inventory(char* buffer, size_t size) {
  // Built anew on each call, so a size asked for with a null buffer holds only while the board
  // does not change.
  return CopyOut(Inventory(Current()).dump(), buffer, size);
}

size_t VirtualBoard_FlashMap(char* buffer, size_t size) {
  const vboard::FlashFirmware* flash = Current().Find<vboard::FlashFirmware>();
  if (!flash) {
    // The JSON text "null", so a caller can parse the result whether or not there is a flash
    // model.
    return CopyOut("null", buffer, size);
  }
  const auto& bytes = flash->Chip().Bytes();
  return CopyOut(vboard::DescribeFlash(bytes.data(), bytes.size()).dump(), buffer, size);
}

}  // extern "C"
