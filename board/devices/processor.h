// The processor as the overclocking items see it: the overclocking mailbox on MSR 0x150 with
// its per-domain state and capabilities, and the identification leaf of the turbo flag. The
// ratio-limit and frequency registers (0xCE, 0x194, 0x1A0, 0x1AD, 0x620, 0x650) are plain
// registers of the board's MSR file, set from the profile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard {

class Processor : public Component {
 public:
  static constexpr uint32_t kMailboxMsr = 0x150;
  static constexpr uint64_t kRunBusy = uint64_t{1} << 63;

  // Mailbox commands the model serves.
  static constexpr uint8_t kGetCapabilities = 0x01;
  static constexpr uint8_t kGetVf = 0x10;
  static constexpr uint8_t kSetVf = 0x11;
  static constexpr uint8_t kGetFivr = 0x14;
  static constexpr uint8_t kSetFivr = 0x15;
  static constexpr uint8_t kAvxOffset = 0x1A;

  // Completion codes of the model's own refusals.
  static constexpr uint8_t kUnknownCommand = 0x01;
  static constexpr uint8_t kInvalidValue = 0x03;  // beyond what the capabilities allow
  static constexpr uint8_t kUnknownDomain = 0x05;

  // FIVR configuration bits the processor keeps.
  static constexpr uint32_t kFivrBits = 0x0C;
  // AVX ratio offset in data bits 9:5.
  static constexpr uint32_t kAvxMask = 0x3E0;

  // One domain's VF settings, in the data word's units, and its capabilities.
  struct Domain {
    uint8_t maxRatio = 0;
    uint16_t voltageTarget = 0;  // 12 bits, 1/1024 V
    uint8_t mode = 0;
    uint16_t offset = 0;  // 11-bit two's complement, 1/1024 V
    uint8_t capabilityRatio = 0;
    uint8_t capabilityFlags = 0;  // bits 8, 9, 10 of the capability answer
  };
  // A command (and optionally only one domain) the processor refuses with a completion code.
  struct Refusal {
    uint8_t command;
    std::optional<uint8_t> domain;
    uint8_t code;
  };

  // What the processor is made of and how its mailbox misbehaves (fault switches).
  struct Settings {
    bool cpuidFromHost = false;
    bool turboAvailable = true;
    uint32_t busyPolls = 1;    // reads that find the run bit still set after each command
    bool busyForever = false;  // ... or the mailbox never completes
    // Answers that never settle: of every command, or of the listed commands only.
    bool unstableAnswer = false;
    std::vector<uint8_t> unstableCommands;
    // The halves of the register an answer that does not settle differs in.
    bool unstableHigh = true;
    bool unstableLow = true;
    uint32_t fivr = 0;
    uint32_t avxWord = 0;
    std::map<uint8_t, Domain> domains;
    std::vector<Refusal> refusals;
  };

  explicit Processor(Board& board);
  static constexpr ComponentTag kTag = "processor";
  ComponentTag Tag() const override { return kTag; }
  const char* Name() const override { return "processor"; }
  std::string Summary() const override;

  // Takes the settings, answers CPUID leaf 6 and hooks MSR 0x150.
  void Configure(const Settings& settings);

  // MSR 0x150 entry points.
  uint64_t ReadMailbox();
  void WriteMailbox(uint64_t value);

  // What the processor holds while the board is powered: each domain's VF settings (its
  // capabilities are the part's) and the FIVR and AVX words the mailbox sets. The mailbox
  // register itself only carries a command and its answer.
  struct State {
    std::map<uint8_t, Domain> domains;
    uint32_t fivr = 0;
    uint32_t avxWord = 0;
  };
  State Snapshot() const;
  // Domains the processor does not have are left out.
  void Restore(const State& state);

  const Domain* FindDomain(uint8_t id) const;
  uint32_t Fivr() const { return fivr_; }
  uint32_t AvxWord() const { return avxWord_; }
  size_t CommandsServed() const { return served_; }
  // Answers the identification instruction from the machine the board runs on.
  bool CpuidFromHost() const { return cpuidFromHost_; }

 private:
  // Runs one command; returns the answer word (completion code in bits 39:32).
  uint64_t Serve(uint8_t command, uint8_t domain, uint8_t param, uint32_t data);
  void Record(uint8_t command, uint8_t domain, uint8_t param, uint32_t data, uint64_t answer,
              const char* outcome, bool taken = true);

  Board& board_;
  std::map<uint8_t, Domain> domains_;
  std::vector<Refusal> refusals_;
  uint32_t fivr_ = 0;
  uint32_t avxWord_ = 0;
  uint32_t busyPolls_ = 1;
  bool busyForever_ = false;
  // Answers that never settle: of every command, or of the listed commands only.
  bool unstableAnswer_ = false;
  std::vector<uint8_t> unstableCommands_;
  // The halves of the register an answer that does not settle differs in.
  bool unstableHigh_ = true;
  bool unstableLow_ = true;
  bool unsettled_ = false;  // the current answer does not settle
  bool cpuidFromHost_ = false;

  // The register as the processor shows it: the last command while busy, then its answer.
  uint64_t command_ = 0;
  uint64_t answer_ = 0;
  uint32_t busyLeft_ = 0;
  bool busy_ = false;
  uint64_t answerReads_ = 0;
  size_t served_ = 0;
};

}  // namespace vboard
