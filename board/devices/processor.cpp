/*
 * Models a command mailbox behind one MSR, where a write with the run bit is decoded and carried
 * out at once, while reads hold its answer back for a set number of polls. Configure has to run
 * first, since it loads the domains and faults and installs the MSR hooks. Every command that
 * arrives with the run bit is logged, even one dropped because the mailbox is busy. Snapshot and
 * Restore carry the settings the commands change, not a command in flight.
 */
#include "board/devices/processor.h"

#include <algorithm>
#include <cstdio>

#include "board/events.h"

namespace vboard {

namespace {

constexpr uint32_t kTurboAvailable = 1u << 1;  // CPUID leaf 6 EAX bit 1
// What leaf 6 answers besides the turbo flag: digital thermal sensor, ARAT, package thermal.
constexpr uint32_t kLeaf6Others = 0x75;

// The completion code lands in bits 39:32 above the data: code 5 with data 0 gives 0x500000000.
// ReadMailbox also uses it to build an XOR mask.
uint64_t AnswerWord(uint8_t code, uint32_t data) {
  return static_cast<uint64_t>(code) << 32 | data;
}

}  // namespace

Processor::Processor(Board& board) : board_(board) {}

void Processor::Configure(const Settings& settings) {
  cpuidFromHost_ = settings.cpuidFromHost;
  // EAX becomes 0x77 with turbo available and 0x75 without it.
  board_.Cpuid().Set(6, 0xFFFFFFFFu,
                     {kLeaf6Others | (settings.turboAvailable ? kTurboAvailable : 0u), 0, 0, 0});
  busyForever_ = settings.busyForever;
  busyPolls_ = settings.busyPolls;
  unstableAnswer_ = settings.unstableAnswer;
  unstableCommands_ = settings.unstableCommands;
  unstableHigh_ = settings.unstableHigh;
  unstableLow_ = settings.unstableLow;
  fivr_ = settings.fivr & kFivrBits;
  avxWord_ = settings.avxWord;
  domains_ = settings.domains;
  refusals_ = settings.refusals;

  // The hooks capture this, so the object must stay in place for as long as the board can call
  // them.
  board_.Msrs().Hook(
      kMailboxMsr, [this](uint32_t, uint64_t) { return ReadMailbox(); },
      [this](uint32_t, uint64_t value, uint64_t&) { WriteMailbox(value); });
}

std::string Processor::Summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "%zu mailbox domains, %zu commands served%s", domains_.size(),
                served_, busyForever_ ? ", busy bit stuck" : "");
  return text;
}

Processor::State Processor::Snapshot() const {
  return State{domains_, fivr_, avxWord_};
}

// Only the VF fields are copied back; the capabilities stay as Configure set them, even if the
// snapshot holds others.
void Processor::Restore(const State& state) {
  for (const auto& [id, saved] : state.domains) {
    auto it = domains_.find(id);
    if (it == domains_.end()) {
      continue;
    }
    it->second.maxRatio = saved.maxRatio;
    it->second.voltageTarget = saved.voltageTarget;
    it->second.mode = saved.mode;
    it->second.offset = saved.offset;
  }
  fivr_ = state.fivr & kFivrBits;
  avxWord_ = state.avxWord;
}

const Processor::Domain* Processor::FindDomain(uint8_t id) const {
  auto it = domains_.find(id);
  return it == domains_.end() ? nullptr : &it->second;
}

uint64_t Processor::ReadMailbox() {
  if (busy_) {
    // Polls are counted by reads, not by time. With busyPolls at 1, the first read after a command
    // shows the run bit and the second gives the answer.
    if (busyForever_ || busyLeft_ > 0) {
      if (busyLeft_ > 0) {
        --busyLeft_;
      }
      return command_ | kRunBusy;
    }
    busy_ = false;
  }
  // A processor whose answer does not settle: successive readings differ, in the completion
  // code (high half), the data word (low half) or both.
  if (unsettled_ && (answerReads_++ & 1) != 0) {
    // The first read is true and every second one is flipped: with both halves unstable, 0x2A
    // reads as 0x2A, then 0x10000002B, then 0x2A again.
    return answer_ ^ AnswerWord(unstableHigh_ ? 1 : 0, unstableLow_ ? 1 : 0);
  }
  return answer_;
}

void Processor::WriteMailbox(uint64_t value) {
  if ((value & kRunBusy) == 0) {
    return;  // without the run bit the processor takes nothing
  }
  // For example, a high half of 0x80000211 is the run bit, parameter 0, domain 2 and command 0x11.
  const auto data = static_cast<uint32_t>(value);
  const auto command = static_cast<uint8_t>(value >> 32);
  const auto domain = static_cast<uint8_t>(value >> 40);
  const auto param = static_cast<uint8_t>(value >> 48);
  // Once the polls are used up a new command is taken even if the last answer was never read; that
  // answer is then lost.
  if (busy_ && (busyForever_ || busyLeft_ > 0)) {
    // Still working on the last command: the processor takes no other.
    Record(command, domain, param, data, 0, "busy, not taken", false);
    return;
  }
  command_ = value & ~kRunBusy;
  busy_ = true;
  busyLeft_ = busyPolls_;
  answerReads_ = 0;
  unsettled_ = unstableAnswer_ || std::find(unstableCommands_.begin(), unstableCommands_.end(),
                                            command) != unstableCommands_.end();
  // Nothing is carried out in this case, so the domains and words keep their values, yet the
  // command still counts as served.
  if (busyForever_) {
    Record(command, domain, param, data, 0, "never completes");
    return;
  }
  answer_ = Serve(command, domain, param, data);
}

uint64_t Processor::Serve(uint8_t command, uint8_t domain, uint8_t param, uint32_t data) {
  // Configured refusals come before the domain and command checks, and the first match wins. An
  // entry without a domain matches all of them.
  for (const Refusal& r : refusals_) {
    if (r.command == command && (!r.domain || *r.domain == domain)) {
      const uint64_t answer = AnswerWord(r.code, 0);
      Record(command, domain, param, data, answer, "refused");
      return answer;
    }
  }
  // Only these commands may use the iterator below, as it can be end() for the others. A new case
  // that reads a domain must be added here too.
  const bool perDomain = command == kGetCapabilities || command == kGetVf || command == kSetVf;
  auto it = domains_.find(domain);
  if (perDomain && it == domains_.end()) {
    const uint64_t answer = AnswerWord(kUnknownDomain, 0);
    Record(command, domain, param, data, answer, "no such domain");
    return answer;
  }
  uint32_t out = 0;
  switch (command) {
    case kGetCapabilities:
      out = it->second.capabilityRatio | static_cast<uint32_t>(it->second.capabilityFlags) << 8;
      break;
    case kGetVf: {
      const Domain& d = it->second;
      // Nothing is masked, so the fields must already fit their widths. Ratio 50, target 0x400,
      // mode 1 and offset 0x7CE (-50) pack to 0xF9D40032.
      out = d.maxRatio | static_cast<uint32_t>(d.voltageTarget) << 8 |
            static_cast<uint32_t>(d.mode) << 20 | static_cast<uint32_t>(d.offset) << 21;
      break;
    }
    case kSetVf: {
      Domain& d = it->second;
      // A ratio equal to the capability passes. The check precedes the assignments so that a
      // refused command leaves no half-written domain.
      if ((data & 0xFF) > d.capabilityRatio) {
        // Above the ratio the capabilities answer: refused, nothing changes.
        const uint64_t answer = AnswerWord(kInvalidValue, 0);
        Record(command, domain, param, data, answer, "beyond the capabilities");
        return answer;
      }
      d.maxRatio = static_cast<uint8_t>(data);
      d.voltageTarget = static_cast<uint16_t>(data >> 8 & 0xFFF);
      d.mode = static_cast<uint8_t>(data >> 20 & 1);
      d.offset = static_cast<uint16_t>(data >> 21 & 0x7FF);
      break;
    }
    case kGetFivr:
      out = fivr_;
      break;
    case kSetFivr:
      // Other bits are dropped without an error: 0x0F is stored as 0x0C. The answer's data word
      // stays 0, so the kept value shows only through kGetFivr.
      fivr_ = data & kFivrBits;
      break;
    case kAvxOffset:
      // One command reads and writes: a data word of 0 asks, any other sets the word.
      if (data != 0) {
        avxWord_ = data;
      }
      out = avxWord_;
      break;
    default: {
      const uint64_t answer = AnswerWord(kUnknownCommand, 0);
      Record(command, domain, param, data, answer, "unknown command");
      return answer;
    }
  }
  const uint64_t answer = AnswerWord(0, out);
  Record(command, domain, param, data, answer, "served");
  return answer;
}

void Processor::Record(uint8_t command, uint8_t domain, uint8_t param, uint32_t data,
                       uint64_t answer, const char* outcome, bool taken) {
  // Refused and failed commands count as well; only one dropped while busy does not.
  served_ += taken ? 1 : 0;
  board_.Log().RecordEvent(Event{"oc_mailbox",
                                 "command",
                                 {{"command", command},
                                  {"domain", domain},
                                  {"param", param},
                                  {"data", data},
                                  {"completion", static_cast<uint32_t>(answer >> 32) & 0xFF},
                                  {"answer", static_cast<uint32_t>(answer)},
                                  {"outcome", outcome}}});
}

}  // namespace vboard
