// The variable store, its file in the board directory and the variable mailbox, from the
// profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/bytes.h"
#include "board/firmware/acpi.h"
#include "board/firmware/variables.h"
#include "board/installers/installers.h"
#include "board/profile.h"
#include "board/variable_file.h"

namespace vboard {

void InstallVariableFirmware(Board& board) {
  const Profile& p = board.GetProfile();
  auto store = std::make_unique<VariableStore>();
  // The board directory's store wins over the profile's: it holds what was written before.
  const std::filesystem::path saved =
      board.Directory().empty() ? std::filesystem::path() : board.Directory() / kVariablesFile;
  std::error_code ec;
  if (!saved.empty() && std::filesystem::exists(saved, ec)) {
    const std::string origin = DisplayPath(saved);
    LoadVariables(*store, ParseJson(ReadTextFile(saved, "variable store"), origin), origin, "");
  } else if (const nlohmann::json* variables = p.Node("/variables")) {
    LoadVariables(*store, *variables, p.Origin());
  }
  VariableStore& storeRef = *store;
  board.Add(std::move(store));
  board.KeepInDirectory(
      [&storeRef](const std::filesystem::path& directory) { SaveVariables(storeRef, directory); });

  if (!p.Has("/variable_mailbox")) {
    return;
  }
  // The handler serves the block the DSDT publishes as RAMB, where the code looks for it; the
  // profile's own address stands only for a board whose DSDT does not name it.
  const AcpiFirmware* acpi = board.Find<AcpiFirmware>();
  const std::optional<uint32_t> published = acpi ? acpi->DsdtNameValue("RAMB") : std::nullopt;
  const uint32_t size = p.U32("/variable_mailbox/size", 0x10000);
  uint32_t mailbox = 0;
  if (published) {
    // A block outside RAM (a RAMB of 0 that the firmware never filled in) is served as the
    // firmware would: each request finds no mailbox.
    mailbox = *published;
  } else {
    mailbox = p.U32("/variable_mailbox/address", 0x7EF00000);
    if (!board.Memory().Translate(mailbox, size)) {
      p.Fail("/variable_mailbox", "the mailbox " + Hex(mailbox, 8) + " is not in board RAM");
    }
  }
  auto firmware = std::make_unique<VariableMailboxFirmware>(board, storeRef, mailbox, size);
  firmware->SetAnswersDword(p.Bool("/variable_mailbox/answers_dword", false));
  VariableMailboxFirmware* handler = firmware.get();
  board.Add(std::move(firmware));
  board.Smi().Register(VariableMailboxFirmware::kSmiValue,
                       [handler](SmiContext& context) { context.description = handler->Serve(); });
  // The handler answers at the FADT's SMI command port as well as the chipset's; 0 there means
  // the firmware has none.
  const uint16_t port = acpi ? acpi->SmiCommandPort() : 0;
  if (port != 0) {
    board.Smi().AttachPort(board.Ports(), port);
  }
}

}  // namespace vboard
