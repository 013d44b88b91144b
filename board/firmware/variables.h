// The firmware's variable mailbox: an SMI handler that serves the 272-byte request left in the
// mailbox (the block the DSDT names RAMB) on the variable store.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "board/firmware/variable_store.h"

namespace vboard {

class VariableMailboxFirmware : public Component {
 public:
  static constexpr ComponentTag kTag = "variable mailbox";
  ComponentTag Tag() const override { return kTag; }
  static constexpr uint8_t kSmiValue = 0x90;
  static constexpr uint32_t kRequestSize = 272;
  static constexpr uint32_t kCommandRead = 0x80000006;
  static constexpr uint32_t kCommandWrite = 0x80000007;

  VariableMailboxFirmware(Board& board, VariableStore& store, uint32_t mailbox, uint32_t size)
      : board_(board), store_(store), mailbox_(mailbox), size_(size) {}
  const char* Name() const override { return "variable mailbox"; }
  std::string Summary() const override;

  uint32_t Mailbox() const { return mailbox_; }
  size_t Requests() const { return requests_; }
  // A quirk of some firmware: reads answer the four bytes at the offset whatever the width.
  void SetAnswersDword(bool on) { answersDword_ = on; }
  // Serves the request in the mailbox; returns the text for the access log.
  std::string Serve();

 private:
  Board& board_;
  VariableStore& store_;
  uint32_t mailbox_;
  uint32_t size_;
  size_t requests_ = 0;
  bool answersDword_ = false;
};

}  // namespace vboard
