// The processor's overclocking mailbox and identification, from the profile.
#include <nlohmann/json.hpp>

#include "board/board.h"
#include "board/bytes.h"
#include "board/chip_state.h"
#include "board/devices/processor.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

namespace {

// Sets up the processor model from the profile and registers two sets of saved state: the model's
// own and that of the MSRs no model answers for. ProcessorSettings checks the profile and packs
// its values into the widths the model uses. ProcessorValues and ProcessorState are a pair, one
// writing the state out under text keys and the other reading it back, so a key changed in one
// must change in the other. KeepMsrs does both directions for the plain MSRs.
Processor::Settings ProcessorSettings(const Profile& p) {
  Processor::Settings s;
  s.cpuidFromHost = p.Bool("/processor/cpuid_from_host", false);
  s.turboAvailable = p.Bool("/processor/turbo_available", true);

  const std::string box = "/processor/oc_mailbox";
  const nlohmann::json* polls = p.Node(box + "/busy_polls");
  // Either the word "forever" or a count of polls, which is 1 when nothing is given.
  if (polls != nullptr && polls->is_string() && polls->get<std::string>() == "forever") {
    s.busyForever = true;
  } else {
    s.busyPolls = p.U32(box + "/busy_polls", 1);
  }
  // The setting has two forms: an array lists the commands concerned, a plain boolean is one
  // switch for the model. With an array, unstableAnswer keeps its default.
  if (const nlohmann::json* unstable = p.Node(box + "/unstable_answer");
      unstable != nullptr && unstable->is_array()) {
    for (size_t i = 0; i < unstable->size(); ++i) {
      const std::string where = box + "/unstable_answer/" + std::to_string(i);
      const uint64_t command = p.Number((*unstable)[i], where);
      if (command > 0xFF) {
        p.Fail(where, "a command number is 0-255");
      }
      s.unstableCommands.push_back(static_cast<uint8_t>(command));
    }
  } else {
    s.unstableAnswer = p.Bool(box + "/unstable_answer", false);
  }
  s.unstableHigh = p.Bool(box + "/unstable_high", s.unstableHigh);
  s.unstableLow = p.Bool(box + "/unstable_low", s.unstableLow);
  s.fivr = p.U32(box + "/fivr", 0);
  s.avxWord = p.U32(box + "/avx_word", 0);

  // The lambda ignores the domain's JSON value and reads each field by its path instead, so
  // missing fields get defaults and errors name the exact setting.
  p.ForEachNumbered(
      box + "/domains", "expected an object of domains",
      [&](uint64_t id, const nlohmann::json&, const std::string& where) {
        if (id > 0xFF) {
          p.Fail(where, "a domain number is 0-255");
        }
        Processor::Domain d;
        d.maxRatio = p.U8(where + "/max_ratio", 0);
        const uint32_t target = p.U32(where + "/voltage_target", 0);
        if (target > 0xFFF) {
          p.Fail(where + "/voltage_target", "the target is 12 bits");
        }
        d.voltageTarget = static_cast<uint16_t>(target);
        // Only bit 0 is kept, without an error for larger numbers: 3 becomes 1 and 2 becomes 0.
        d.mode = static_cast<uint8_t>(p.U32(where + "/mode", 0) & 1);
        // The offset may be given signed (-50) or as its 11-bit field.
        const nlohmann::json* offset = p.Node(where + "/offset");
        // Negative numbers need this branch of their own, as the other one reads an unsigned
        // value.
        if (offset != nullptr && offset->is_number_integer() && offset->get<int64_t>() < 0) {
          const int64_t units = offset->get<int64_t>();
          if (units < -1024) {
            p.Fail(where + "/offset", "the offset is 11 bits");
          }
          // Masking gives the 11-bit two's complement field: -50 becomes 0x7CE and the lowest
          // value, -1024, becomes 0x400.
          d.offset = static_cast<uint16_t>(units & 0x7FF);
        } else {
          const uint32_t units = p.U32(where + "/offset", 0);
          // Here the number is the raw field, not a signed amount. 0x7CE is therefore accepted and
          // means the same as -50, and values from 0x400 up have the sign bit set.
          if (units > 0x7FF) {
            p.Fail(where + "/offset", "the offset is 11 bits");
          }
          d.offset = static_cast<uint16_t>(units);
        }
        d.capabilityRatio = p.U8(where + "/capability_ratio", 0);
        // Three flag bits are kept and higher ones dropped, so 0x0F is stored as 7.
        d.capabilityFlags = static_cast<uint8_t>(p.U32(where + "/capability_flags", 0) & 7);
        // Plain assignment, so if two keys spell the same number the later one replaces the
        // earlier.
        s.domains[static_cast<uint8_t>(id)] = d;
      });
  if (const nlohmann::json* refuse = p.Node(box + "/refuse")) {
    if (!refuse->is_array()) {
      p.Fail(box + "/refuse", "expected an array of refusals");
    }
    for (size_t i = 0; i < refuse->size(); ++i) {
      const std::string where = box + "/refuse/" + std::to_string(i);
      Processor::Refusal r{};
      r.command = p.U8(where + "/command", 0);
      // Without a domain the field stays as the empty initializer left it, which keeps such a
      // refusal apart from one written for domain 0.
      if (p.Has(where + "/domain")) {
        r.domain = p.U8(where + "/domain", 0);
      }
      r.code = p.U8(where + "/code", 1);
      if (r.code == 0) {
        p.Fail(where + "/code", "a refusal's completion code is not 0");
      }
      s.refusals.push_back(r);
    }
  }
  return s;
}

// The processor's state as a board directory keeps it: "0x00:max_ratio" ... per domain, the
// FIVR and AVX words.
ChipStateValues ProcessorValues(const Processor::State& s) {
  ChipStateValues values;
  // The second number of each value is its width in bits and matches the limits ProcessorSettings
  // sets: 12 for the voltage target, 11 for the offset, 1 for the mode.
  for (const auto& [id, d] : s.domains) {
    const std::string domain = Hex(id, 2) + ":";
    values[domain + "max_ratio"] = {d.maxRatio, 8};
    values[domain + "voltage_target"] = {d.voltageTarget, 12};
    values[domain + "mode"] = {d.mode, 1};
    values[domain + "offset"] = {d.offset, 11};
  }
  values["fivr"] = {s.fivr, 32};
  values["avx_word"] = {s.avxWord, 32};
  return values;
}

// Takes a snapshot by value and overwrites just the saved fields, so the rest of the state stays
// as the chip had it. The domains come from the snapshot, not from the keys: a saved domain the
// profile no longer has is not added, and a missing key makes at() throw.
Processor::State ProcessorState(Processor::State s, const ChipStateValues& values) {
  for (auto& [id, d] : s.domains) {
    const std::string domain = Hex(id, 2) + ":";
    d.maxRatio = static_cast<uint8_t>(values.at(domain + "max_ratio").value);
    d.voltageTarget = static_cast<uint16_t>(values.at(domain + "voltage_target").value);
    d.mode = static_cast<uint8_t>(values.at(domain + "mode").value);
    d.offset = static_cast<uint16_t>(values.at(domain + "offset").value);
  }
  s.fivr = static_cast<uint32_t>(values.at("fivr").value);
  s.avxWord = static_cast<uint32_t>(values.at("avx_word").value);
  return s;
}

// The MSRs no model answers for, by number ("0x1A0"): what the plug-in wrote and the profile
// set. An MSR nothing set at power-on may be written later, so any number is a value.
void KeepMsrs(Board& board) {
  MsrFile& msrs = board.Msrs();
  board.Find<ChipStates>()->Keep({"msr",
                                  [&msrs] {
                                    ChipStateValues values;
                                    for (const auto& [msr, value] : msrs.Values()) {
                                      // Asked when the state is saved, not when this is
                                      // registered, so hooks added by installers that run later,
                                      // such as package power, are respected too. Their registers
                                      // belong to the model that hooked them.
                                      if (!msrs.Hooked(msr)) {
                                        values[Hex(msr)] = {value, 64};
                                      }
                                    }
                                    return values;
                                  },
                                  [&msrs](const ChipStateValues& values) {
                                    // Numbers are collected first and erased afterwards, so the
                                    // table does not change while the loop walks it.
                                    std::vector<uint32_t> stale;
                                    for (const auto& [msr, value] : msrs.Values()) {
                                      // A plain MSR that the profile set but the saved state lacks
                                      // is removed, which leaves exactly the saved set of unhooked
                                      // registers.
                                      if (!msrs.Hooked(msr) && values.count(Hex(msr)) == 0) {
                                        stale.push_back(msr);
                                      }
                                    }
                                    for (const uint32_t msr : stale) {
                                      msrs.Erase(msr);
                                    }
                                    for (const auto& [key, value] : values) {
                                      uint64_t msr = 0;
                                      std::optional<uint64_t> none;
                                      // A register that was saved as plain but is hooked now is
                                      // passed over, leaving its value to the model.
                                      if (ParseStateKey(key, &msr, &none) &&
                                          !msrs.Hooked(static_cast<uint32_t>(msr))) {
                                        msrs.Set(static_cast<uint32_t>(msr), value.value);
                                      }
                                    }
                                  },
                                  [](const std::string& key) {
                                    uint64_t msr = 0;
                                    std::optional<uint64_t> second;
                                    // Accepts a key only in the spelling the save step writes.
                                    // "0x1A0" gives a width of 64 bits, but "0x01A0" names the
                                    // same register in another spelling and gives 0, as do keys
                                    // with a second number or one beyond 32 bits. One register
                                    // thus cannot appear under two keys.
                                    return ParseStateKey(key, &msr, &second) && !second &&
                                                   msr <= 0xFFFFFFFFu && key == Hex(msr)
                                               ? 64u
                                               : 0u;
                                  }});
}

}  // namespace

void InstallProcessor(Board& board) {
  auto processor = std::make_unique<Processor>(board);
  processor->Configure(ProcessorSettings(board.GetProfile()));
  Processor* chip = processor.get();
  board.Find<ChipStates>()->Keep({"processor", [chip] { return ProcessorValues(chip->Snapshot()); },
                                  [chip](const ChipStateValues& values) {
                                    // Restoring starts from the chip's current snapshot, which by
                                    // then holds the profile's settings, and lays the saved values
                                    // over it.
                                    chip->Restore(ProcessorState(chip->Snapshot(), values));
                                  }});
  board.Add(std::move(processor));
  KeepMsrs(board);
}

}  // namespace vboard
