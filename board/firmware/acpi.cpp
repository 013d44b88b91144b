// The firmware's ACPI tables: an RSDP in the BIOS area, an RSDT, a FADT, a FACS with the global
// lock word, a DSDT whose AML carries named 32-bit constants, and header-only tables that fill
// the RSDT as a real firmware's would. Besides the tables: the firmware as an owner of the
// global lock.
#include "board/firmware/acpi.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "board/bytes.h"
#include "board/settings_error.h"

namespace vboard {

namespace {

constexpr uint32_t kHeaderLength = 36;
constexpr uint32_t kRsdpLength = 20;
constexpr uint32_t kRsdpAreaFirst = 0xE0000;
constexpr uint32_t kRsdpAreaLast = 0xFFFFF;
constexpr uint32_t kFacsLength = 64;
constexpr uint32_t kFadtLength = 276;
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint32_t kProviderAcpi = 0x41435049;  // 'ACPI'

// FADT fields (byte offsets as ACPI defines them).
constexpr size_t kFadtFirmwareCtrl = 36;
constexpr size_t kFadtDsdt = 40;
constexpr size_t kFadtPreferredProfile = 45;
constexpr size_t kFadtSciInt = 46;
constexpr size_t kFadtSmiCmd = 48;
constexpr size_t kFadtAcpiEnable = 52;
constexpr size_t kFadtAcpiDisable = 53;
constexpr size_t kFadtPm1aEvtBlk = 56;
constexpr size_t kFadtPm1aCntBlk = 64;
constexpr size_t kFadtPm2CntBlk = 72;
constexpr size_t kFadtPmTmrBlk = 76;
constexpr size_t kFadtGpe0Blk = 80;
constexpr size_t kFadtPm1EvtLen = 88;
constexpr size_t kFadtPm1CntLen = 89;
constexpr size_t kFadtPm2CntLen = 90;
constexpr size_t kFadtPmTmrLen = 91;
constexpr size_t kFadtGpe0BlkLen = 92;
constexpr size_t kFadtCentury = 108;
constexpr size_t kFadtIapcBootArch = 109;
constexpr size_t kFadtFlags = 112;
constexpr size_t kFadtResetReg = 116;
constexpr size_t kFadtResetValue = 128;
constexpr size_t kFadtXFirmwareCtrl = 132;
constexpr size_t kFadtXDsdt = 140;
constexpr size_t kFadtXPm1aEvtBlk = 148;
constexpr size_t kFadtXPm1aCntBlk = 172;
constexpr size_t kFadtXPm2CntBlk = 196;
constexpr size_t kFadtXPmTmrBlk = 208;
constexpr size_t kFadtXGpe0Blk = 220;

// The chipset's power-management I/O space, from the PM1a event block's base.
constexpr uint32_t kPm1CntOffset = 0x04;
constexpr uint32_t kPmTmrOffset = 0x08;
constexpr uint32_t kPm2CntOffset = 0x50;
constexpr uint32_t kGpe0Offset = 0x60;
constexpr uint8_t kPm1EvtLength = 4;
constexpr uint8_t kPm1CntLength = 2;
constexpr uint8_t kPm2CntLength = 1;
constexpr uint8_t kPmTmrLength = 4;
constexpr uint8_t kGpe0Length = 0x20;  // 128 GPEs: 16 status bytes, 16 enable bytes
// A generic address holds at most 255 bits; readers take a GPE block's length from the 32-bit
// field.
constexpr uint8_t kGpe0BitWidth = 0xFF;
// The chipset's reset control register: 6 asks for a full reset.
constexpr uint16_t kResetPort = 0xCF9;
constexpr uint8_t kResetValue = 6;
constexpr uint32_t kFadtFlagResetRegSup = 1u << 10;
constexpr uint16_t kBootArchLegacyDevices = 1u << 0;
constexpr uint16_t kBootArch8042 = 1u << 1;
constexpr uint8_t kRtcCenturyIndex = 0x32;

// Generic address structure: space, bit width, bit offset, access size, 64-bit address.
constexpr uint8_t kSpaceMemory = 0;
constexpr uint8_t kSpaceIo = 1;
constexpr uint8_t kAccessByte = 1;
constexpr uint8_t kAccessWord = 2;
constexpr uint8_t kAccessDword = 3;

// The platform's interrupt controllers and timers.
constexpr uint32_t kLocalApicAddress = 0xFEE00000;
constexpr uint32_t kMadtPcatCompat = 1u << 0;
constexpr uint32_t kIoApicAddress = 0xFEC00000;
constexpr uint64_t kHpetAddress = 0xFED00000;
// Vendor 0x8086, 64-bit counter, legacy replacement routing, three comparators, revision 1.
constexpr uint32_t kHpetBlockId = 0x8086A201;
constexpr uint16_t kHpetMinimumTick = 0x80;
constexpr uint16_t kMpsIntiActiveHigh = 0x1;
constexpr uint16_t kMpsIntiLevel = 0xC;
constexpr uint16_t kMpsIntiEdge = 0x4;

void PutText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    bytes[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  }
}

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  Store32(bytes.data() + offset, value);
}

void Put16(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void Put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  Put32(bytes, offset, static_cast<uint32_t>(value));
  Put32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

void PutAddress(std::vector<uint8_t>& bytes, size_t offset, uint8_t space, uint8_t bitWidth,
                uint8_t accessSize, uint64_t address) {
  if (address == 0) {
    return;  // a block the firmware does not have stays all zero
  }
  bytes[offset] = space;
  bytes[offset + 1] = bitWidth;
  bytes[offset + 2] = 0;
  bytes[offset + 3] = accessSize;
  Put64(bytes, offset + 4, address);
}

// MADT body: the local APIC address and flags, then one processor local APIC per processor, the
// I/O APIC, the ISA interrupt overrides (timer on GSI 2, SCI level-triggered on GSI 9) and the
// local APIC NMI on LINT1 of every processor.
std::vector<uint8_t> MadtBody(uint32_t processors) {
  std::vector<uint8_t> body(8, 0);
  Put32(body, 0, kLocalApicAddress);
  Put32(body, 4, kMadtPcatCompat);
  auto add = [&body](std::initializer_list<uint8_t> entry) {
    body.insert(body.end(), entry.begin(), entry.end());
  };
  for (uint32_t i = 0; i < processors; ++i) {
    const auto id = static_cast<uint8_t>(i);
    add({0, 8, id, id, 1, 0, 0, 0});  // enabled
  }
  add({1, 12, static_cast<uint8_t>(processors), 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Put32(body, body.size() - 8, kIoApicAddress);
  const uint16_t sciFlags = kMpsIntiActiveHigh | kMpsIntiLevel;
  add({2, 10, 0, 0, 2, 0, 0, 0, 0, 0});
  add({2, 10, 0, 9, 9, 0, 0, 0, static_cast<uint8_t>(sciFlags), 0});
  add({4, 6, 0xFF, static_cast<uint8_t>(kMpsIntiActiveHigh | kMpsIntiEdge), 0, 1});
  return body;
}

std::vector<uint8_t> HpetBody() {
  std::vector<uint8_t> body(20, 0);
  Put32(body, 0, kHpetBlockId);
  PutAddress(body, 4, kSpaceMemory, 64, 0, kHpetAddress);
  body[16] = 0;  // HPET number
  Put16(body, 17, kHpetMinimumTick);
  return body;
}

// One allocation: segment 0, buses first..last of the memory-mapped configuration window.
std::vector<uint8_t> McfgBody(uint64_t window, uint8_t lastBus) {
  std::vector<uint8_t> body(8 + 16, 0);
  Put64(body, 8, window);
  body[8 + 10] = 0;
  body[8 + 11] = lastBus;
  return body;
}

uint8_t Checksum(const std::vector<uint8_t>& bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length && i < bytes.size(); ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return static_cast<uint8_t>(-sum);
}

uint32_t SignatureWord(const std::string& signature) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4 && i < signature.size(); ++i) {
    word |= static_cast<uint32_t>(static_cast<uint8_t>(signature[i])) << (8 * i);
  }
  return word;
}

}  // namespace

// ---- tables ----

uint32_t AcpiFirmware::LayTable(uint32_t address, const std::string& signature, uint8_t revision,
                                std::vector<uint8_t> body, std::optional<uint32_t> length) {
  std::vector<uint8_t> bytes(kHeaderLength, 0);
  bytes.insert(bytes.end(), body.begin(), body.end());
  PutText(bytes, 0, signature, 4);
  // A profile may give the header a length that disagrees with the bytes laid out.
  Store32(bytes.data() + 4, length.value_or(static_cast<uint32_t>(bytes.size())));
  bytes[8] = revision;
  PutText(bytes, 10, oemId_, 6);
  PutText(bytes, 16, oemTableId_, 8);
  Store32(bytes.data() + 24, 1);
  PutText(bytes, 28, "VBAS", 4);
  Store32(bytes.data() + 32, 0x20261222);
  bytes[9] = Checksum(bytes, bytes.size());
  // A table that ran into another would leave both corrupt (a MADT grown by its processors).
  for (const auto& [other, otherSignature, otherSize] : laid_) {
    if (address < other + otherSize && other < address + bytes.size()) {
      throw SettingsError("/acpi", "the " + signature + " table at " + Hex(address) + " (" +
                                       std::to_string(bytes.size()) + " bytes) runs into the " +
                                       otherSignature + " table at " + Hex(other));
    }
  }
  laid_.push_back({address, signature, static_cast<uint32_t>(bytes.size())});
  if (!board_.Memory().Write(address, bytes.data(), bytes.size())) {
    throw SettingsError("/acpi",
                        "the " + signature + " table at " + Hex(address) + " is not in board RAM");
  }
  tables_.push_back({signature, address});
  return address;
}

void AcpiFirmware::Build(const Settings& s) {
  PhysicalMemory& memory = board_.Memory();
  oemId_ = s.oemId;
  oemTableId_ = s.oemTableId;
  fadtSignature_ = s.fadtSignature;

  // FACS: the global lock word lives here.
  if (s.facs) {
    facs_ = s.facsAddress;
    std::vector<uint8_t> facs(kFacsLength, 0);
    PutText(facs, 0, "FACS", 4);
    Store32(facs.data() + 4, kFacsLength);
    Store32(facs.data() + 8, 0x5642);  // hardware signature
    Store32(facs.data() + kFacsGlobalLock, s.facsGlobalLock);
    facs[32] = 2;  // version
    laid_.push_back({facs_, "FACS", kFacsLength});
    if (!memory.Translate(facs_, kFacsLength) || !memory.RegionAt(facs_)->ram) {
      throw SettingsError("/acpi/facs/address", Hex(facs_) + " is not in board RAM");
    }
    // The FACS lies in the firmware's RAM; the board watches it as a device region so that the
    // firmware sees what the code does to the lock word.
    facsBytes_ = facs;
    memory.AddDevice("FACS", facs_, kFacsLength, facsBytes_.data());
    memory.Region("FACS")->onMappedWrite = [this](const MappedWrite&) { OnCodeWrote(); };
    seenWord_ = s.facsGlobalLock;
  }

  // DSDT: each name is a named 32-bit constant, Name (XXXX, 0x0C dword).
  dsdt_ = s.dsdtAddress;
  std::vector<uint8_t> aml;
  std::vector<std::pair<std::string, size_t>> valueAt;
  for (const DsdtName& name : s.dsdtNames) {
    if (name.nameOp) {
      aml.push_back(kAmlNameOp);
    }
    aml.insert(aml.end(), name.name.begin(), name.name.end());
    aml.push_back(name.prefix);
    valueAt.emplace_back(name.name, kHeaderLength + aml.size());
    for (int i = 0; i < 4; ++i) {
      aml.push_back(static_cast<uint8_t>(name.value >> (8 * i)));
    }
  }
  LayTable(dsdt_, "DSDT", 2, aml, s.dsdtLength);
  for (const auto& [name, offset] : valueAt) {
    dsdtValues_[name] = dsdt_ + static_cast<uint32_t>(offset);
  }

  // FADT, under the signature the settings give.
  fadt_ = s.fadtAddress;
  smiCommandPort_ = s.smiCommandPort;
  const uint32_t pm1a = s.pm1aEventBlock;
  std::vector<uint8_t> fadt(kFadtLength - kHeaderLength, 0);
  auto field = [](size_t offset) { return offset - kHeaderLength; };
  Store32(fadt.data() + field(kFadtFirmwareCtrl), facs_);
  Store32(fadt.data() + field(kFadtDsdt), dsdt_);
  fadt[field(kFadtPreferredProfile)] = 1;  // desktop
  fadt[field(kFadtSciInt)] = 9;
  Store32(fadt.data() + field(kFadtSmiCmd), smiCommandPort_);
  fadt[field(kFadtAcpiEnable)] = s.acpiEnable;
  fadt[field(kFadtAcpiDisable)] = s.acpiDisable;
  const uint32_t pm1aCnt = pm1a ? pm1a + kPm1CntOffset : 0;
  const uint32_t pm2Cnt = pm1a ? pm1a + kPm2CntOffset : 0;
  const uint32_t pmTmr = pm1a ? pm1a + kPmTmrOffset : 0;
  const uint32_t gpe0 = pm1a ? pm1a + kGpe0Offset : 0;
  Put32(fadt, field(kFadtPm1aEvtBlk), pm1a);
  Put32(fadt, field(kFadtPm1aCntBlk), pm1aCnt);
  Put32(fadt, field(kFadtPm2CntBlk), pm2Cnt);
  Put32(fadt, field(kFadtPmTmrBlk), pmTmr);
  Put32(fadt, field(kFadtGpe0Blk), gpe0);
  if (pm1a) {
    fadt[field(kFadtPm1EvtLen)] = kPm1EvtLength;
    fadt[field(kFadtPm1CntLen)] = kPm1CntLength;
    fadt[field(kFadtPm2CntLen)] = kPm2CntLength;
    fadt[field(kFadtPmTmrLen)] = kPmTmrLength;
    fadt[field(kFadtGpe0BlkLen)] = kGpe0Length;
  }
  fadt[field(kFadtCentury)] = kRtcCenturyIndex;
  Put16(fadt, field(kFadtIapcBootArch), kBootArchLegacyDevices | kBootArch8042);
  Put32(fadt, field(kFadtFlags), 0x000084A5 | kFadtFlagResetRegSup);
  PutAddress(fadt, field(kFadtResetReg), kSpaceIo, 8, kAccessByte, kResetPort);
  fadt[field(kFadtResetValue)] = kResetValue;
  // The 64-bit fields repeat the 32-bit ones, as ACPI 2.0 and later readers take them first.
  Put64(fadt, field(kFadtXFirmwareCtrl), facs_);
  Put64(fadt, field(kFadtXDsdt), dsdt_);
  PutAddress(fadt, field(kFadtXPm1aEvtBlk), kSpaceIo, 8 * kPm1EvtLength, kAccessWord, pm1a);
  PutAddress(fadt, field(kFadtXPm1aCntBlk), kSpaceIo, 8 * kPm1CntLength, kAccessWord, pm1aCnt);
  PutAddress(fadt, field(kFadtXPm2CntBlk), kSpaceIo, 8 * kPm2CntLength, kAccessByte, pm2Cnt);
  PutAddress(fadt, field(kFadtXPmTmrBlk), kSpaceIo, 8 * kPmTmrLength, kAccessDword, pmTmr);
  PutAddress(fadt, field(kFadtXGpe0Blk), kSpaceIo, kGpe0BitWidth, kAccessByte, gpe0);

  // Header-only tables, listed in the RSDT before the FADT (ordered by signature).
  std::vector<uint32_t> entries;
  for (const ExtraTable& extra : s.extraTables) {
    // The tables the platform describes get their content; others are header-only, as long
    // as the settings say.
    std::vector<uint8_t> body;
    uint8_t revision = 1;
    if (extra.signature == "APIC") {
      body = MadtBody(s.madtProcessors);
      revision = 3;
    } else if (extra.signature == "HPET") {
      body = HpetBody();
    } else if (extra.signature == "MCFG") {
      body = McfgBody(s.pciWindow, 0);
    }
    const uint32_t length =
        extra.length.value_or(kHeaderLength + static_cast<uint32_t>(body.size()));
    body.resize(std::max<size_t>(body.size(), length - kHeaderLength), 0);
    entries.push_back(LayTable(extra.address, extra.signature, revision, body, extra.length));
  }
  entries.push_back(LayTable(fadt_, s.fadtSignature, 6, fadt, s.fadtLength));

  rsdt_ = s.rsdtAddress;
  std::vector<uint8_t> rsdt(4 * entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    Store32(rsdt.data() + 4 * i, entries[i]);
  }
  LayTable(rsdt_, "RSDT", 1, rsdt, s.rsdtLength);
  // Windows' table provider serves the FACS by signature too.
  if (facs_) {
    tables_.push_back({"FACS", facs_});
  }

  // RSDP (ACPI 1.0 form), anywhere in the BIOS area; a board may leave it out.
  if (s.rsdpAddress) {
    rsdp_ = *s.rsdpAddress;
    if (rsdp_ < kRsdpAreaFirst || rsdp_ + kRsdpLength - 1 > kRsdpAreaLast) {
      throw SettingsError("/acpi/rsdp/address", "the RSDP lies in 0xE0000-0xFFFFF");
    }
    std::vector<uint8_t> bytes(kRsdpLength, 0);
    PutText(bytes, 0, "RSD PTR ", 8);
    PutText(bytes, 9, oemId_, 6);
    Store32(bytes.data() + 16, rsdt_);
    bytes[8] = Checksum(bytes, bytes.size());
    if (!memory.Write(rsdp_, bytes.data(), bytes.size())) {
      throw SettingsError("/acpi/rsdp/address", Hex(rsdp_) + " is not in board RAM");
    }
  }

  if (pm1a != 0) {
    const uint16_t enable = s.gblEn ? Pm1EventBlock::kGblEn : 0;
    pm1a_ = std::make_unique<Pm1EventBlock>(static_cast<uint16_t>(pm1a), enable, s.smiEnable);
    board_.Ports().Claim(static_cast<uint16_t>(pm1a),
                         static_cast<uint16_t>(pm1a + Pm1EventBlock::kSpan - 1), pm1a_.get());
  }

  // The firmware may hold the global lock from the start, for a number of the waiter's
  // attempts or for good.
  holdsForever_ = s.firmwareHoldsForever;
  holdAttempts_ = s.firmwareHoldAttempts;
  if ((holdsForever_ || holdAttempts_ != 0) && facs_ != 0) {
    firmwareHolds_ = true;
    SetLockWord((LockWord() & ~(kLockOwned | kLockPending)) | kLockOwned);
  }
  agentPeriod_ = facs_ ? s.firmwarePeriodMs : 0;
  agentDuration_ = std::max<uint64_t>(s.firmwareDurationMs, 1);
  agentNext_ = board_.Clock().Now() + agentPeriod_;
  if (firmwareHolds_ || agentPeriod_ != 0) {
    board_.Clock().Observe([this](uint64_t now) { OnTimePassed(now); });
  }
  if (pm1a_) {
    pm1a_->onBiosRelease = [this] { OnCodeSignalledRelease(); };
  }
}

uint32_t AcpiFirmware::DsdtNameValueAddress(const std::string& name) const {
  auto it = dsdtValues_.find(name);
  return it == dsdtValues_.end() ? 0 : it->second;
}

std::optional<uint32_t> AcpiFirmware::DsdtNameValue(const std::string& name) const {
  const uint32_t at = DsdtNameValueAddress(name);
  if (at == 0) {
    return std::nullopt;
  }
  return board_.Memory().Read32(at);
}

uint32_t AcpiFirmware::LockWord() const {
  return facs_ ? board_.Memory().Read32(facs_ + kFacsGlobalLock) : 0;
}

void AcpiFirmware::SetLockWord(uint32_t value) {
  if (facs_) {
    board_.Memory().Write32(facs_ + kFacsGlobalLock, value);
    seenWord_ = value;
    codeOwns_ = codeOwns_ && (value & kLockOwned) != 0;
  }
}

AcpiFirmware::LockOwner AcpiFirmware::Owner() const {
  if ((LockWord() & kLockOwned) == 0) {
    return LockOwner::None;
  }
  return codeOwns_ ? LockOwner::Code : LockOwner::Firmware;
}

void AcpiFirmware::RecordLock(const char* action, const char* by, uint32_t word) {
  board_.Log().RecordEvent(Event{"global_lock", action, {{"by", by}, {"word", word}}});
}

// What the code's exchange did to the word, as ACPI's acquire and release do it: Owned set on
// a free word takes the lock; Pending set on an owned one waits for it; Owned cleared gives it
// back, and Pending in the word given back says someone waits for the release signal.
void AcpiFirmware::OnCodeWrote() {
  const uint32_t old = seenWord_;
  const uint32_t word = LockWord();
  seenWord_ = word;
  if (old == word) {
    return;  // another byte of the FACS
  }
  const bool wasOwned = (old & kLockOwned) != 0;
  const bool owned = (word & kLockOwned) != 0;
  if (!wasOwned && owned) {
    codeOwns_ = true;
    RecordLock("taken", "plug-in", word);
  } else if (wasOwned && !owned) {
    Event released{"global_lock", "released", {{"by", "plug-in"}, {"word", word}}};
    released.Add("pending", old & kLockPending);
    // Giving back a lock the firmware holds is the code's fault; the firmware loses it all
    // the same.
    released.Add("owner", codeOwns_ ? "plug-in" : "firmware");
    board_.Log().RecordEvent(std::move(released));
    codeOwns_ = false;
    firmwareHolds_ = false;
    agentHolds_ = false;
  } else if (owned && (word & kLockPending) && !(old & kLockPending)) {
    RecordLock("pending", "plug-in", word);
  } else {
    board_.Log().RecordEvent(
        Event{"global_lock", "word_written", {{"by", "plug-in"}, {"old", old}, {"word", word}}});
  }
}

// BIOS_RLS: the code tells the firmware that it gave back a lock the firmware waits for.
void AcpiFirmware::OnCodeSignalledRelease() {
  RecordLock("release_signalled", "plug-in", LockWord());
  if (agentWants_) {
    AgentTryTake(board_.Clock().Now());
  }
}

void AcpiFirmware::OnTimePassed(uint64_t now) {
  // The waiter sets Pending and sleeps between its attempts; each step of board time that
  // finds Pending set is one attempt seen.
  if (firmwareHolds_ && (LockWord() & kLockPending) != 0) {
    ++waitsSeen_;
    if (!holdsForever_ && waitsSeen_ >= holdAttempts_) {
      ReleaseFirmwareLock();
    }
  }
  if (agentPeriod_ == 0) {
    return;
  }
  if (agentHolds_) {
    if (now < agentEnd_) {
      return;
    }
    agentHolds_ = false;
    ReleaseFirmwareLock();
  }
  if (!agentWants_ && now >= agentNext_) {
    // Holds that fell wholly inside one long step of board time left nothing to see.
    agentNext_ += (now - agentNext_) / agentPeriod_ * agentPeriod_ + agentPeriod_;
    agentWants_ = true;
  }
  if (agentWants_) {
    AgentTryTake(now);
  }
}

void AcpiFirmware::AgentTryTake(uint64_t now) {
  const uint32_t word = LockWord();
  if (word & kLockOwned) {
    if ((word & kLockPending) == 0) {
      SetLockWord(word | kLockPending);
      RecordLock("pending", "firmware", word | kLockPending);
    }
    return;
  }
  const uint32_t taken = (word & ~kLockPending) | kLockOwned;
  SetLockWord(taken);
  agentWants_ = false;
  agentHolds_ = true;
  agentEnd_ = now + agentDuration_;
  ++agentTakes_;
  RecordLock("taken", "firmware", taken);
}

void AcpiFirmware::ReleaseFirmwareLock() {
  const uint32_t old = LockWord();
  const uint32_t word = old & ~(kLockOwned | kLockPending);
  SetLockWord(word);
  firmwareHolds_ = false;
  Event released{"global_lock", "released", {{"by", "firmware"}, {"word", word}}};
  released.Add("pending", old & kLockPending);
  board_.Log().RecordEvent(std::move(released));
  // A waiter set Pending: GBL_STS tells it (through the SCI) that the lock is free.
  if ((old & kLockPending) && pm1a_) {
    pm1a_->SignalRelease();
    RecordLock("release_signalled", "firmware", word);
  }
}

uint32_t AcpiFirmware::ProvideTable(uint32_t provider, uint32_t signature, void* buffer,
                                    uint32_t size) const {
  if (provider != kProviderAcpi) {
    return 0;
  }
  for (const Table& table : tables_) {
    if (SignatureWord(table.signature) != signature) {
      continue;
    }
    const uint32_t length = board_.Memory().Read32(table.address + 4);
    if (length < 4 || !board_.Memory().Translate(table.address, length)) {
      return 0;
    }
    // Windows answers a buffer that is too small with the size it needs, and copies nothing.
    if (!buffer || size < length) {
      return length;
    }
    board_.Memory().Read(table.address, buffer, length);
    return length;
  }
  return 0;
}

std::string AcpiFirmware::Summary() const {
  std::ostringstream out;
  out << "RSDP " << (rsdp_ ? Hex(rsdp_) : std::string("none")) << ", RSDT " << Hex(rsdt_)
      << ", FADT \"" << fadtSignature_ << "\" " << Hex(fadt_) << ", FACS "
      << (facs_ ? Hex(facs_) : std::string("none")) << ", DSDT " << Hex(dsdt_) << " (names";
  for (const auto& [name, at] : dsdtValues_) {
    out << " " << name << "=" << Hex(board_.Memory().Read32(at));
  }
  out << "), SMI_CMD " << Hex(smiCommandPort_) << ", PM1a " << Hex(Pm1aEventPort())
      << ", lock word " << Hex(LockWord());
  if (Owner() == LockOwner::Firmware) {
    out << " (held by the firmware)";
  } else if (Owner() == LockOwner::Code) {
    out << " (held by the plug-in)";
  }
  if (agentPeriod_ != 0) {
    out << ", firmware takes it every " << agentPeriod_ << " ms for " << agentDuration_ << " ms";
  }
  return out.str();
}

}  // namespace vboard
