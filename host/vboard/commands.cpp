/*
 * Runs one vboard command, given as a list of words, against the virtual board and prints its
 * answer to a stream. RunCommand picks the handler by the first word, and for read and write by
 * the second as well. Handlers check the word count and number ranges before they touch a port, an
 * MSR or mapped memory; PCI access and the variable mailbox are built on such mappings. Listings
 * and dumps of tables, variables and flash come from JSON that the board library hands out.
 * Refusals leave as a thrown UsageError or CommandLineError, so a handler that returns has not
 * refused its input.
 */
#include "host/vboard/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "board/bytes.h"
#include "host/common/board_client.h"
#include "host/common/tool_support.h"
#include "platform/driver.h"

namespace vboard_tool {
namespace {

using tools::UsageError;
using vboard::Hex;

constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;
constexpr unsigned kCmosSize = 0x80;
constexpr unsigned kPciFunctionSize = 0x1000;
// Bounds the length of one memory dump at 1 MB.
constexpr uint64_t kMemoryDumpMax = 0x100000;
// The variable mailbox request: offset, width, value, command, GUID, UTF-16 name.
constexpr uint32_t kVariableRequestSize = 272;
// The header takes 32 bytes: four 32-bit words and a 16-byte GUID. The other 240 bytes hold 120
// UTF-16 units, and one is kept for the terminating zero, which leaves 119 for the name.
constexpr uint32_t kVariableNameUnits = (kVariableRequestSize - 32) / 2 - 1;
// The command travels in the fourth word of the request, at byte 12.
constexpr uint32_t kVariableRead = 0x80000006;
constexpr uint32_t kVariableWrite = 0x80000007;

// Every command form with what it shows or does; the help texts are made from these rows.
struct Form {
  // The first word of the command; rows may share it, and both FormLines and IsCommand match on
  // it.
  const char* verb;
  const char* form;
  const char* what;
};
// Row order is the order in the help text. The table only describes: a new command also needs an
// entry in kCommands or kAccesses to run, and without a row here CommandHelp does not know its
// verb.
constexpr Form kForms[] = {
    {"summary", "summary", "every device and firmware model on the board"},
    {"power-cycle", "power-cycle", "every chip to its power-on values; variables, flash kept"},
    {"acpidump", "acpidump [--binary DIR]",
     "the ACPI tables as acpidump text, or DIR/<signature>.dat files"},
    {"flash", "flash map [--json]", "volumes and files, record store, $BOOTEFI$, BSA_"},
    {"var", "var list", "the UEFI variables"},
    {"var", "var get NAME [OFFSET [WIDTH]]",
     "a variable as a hex dump, or one field through its mailbox"},
    {"var", "var set NAME OFFSET WIDTH VALUE", "one field through the variable mailbox"},
    {"read", "read port ADDR [SIZE]", "an I/O port"},
    {"write", "write port ADDR VALUE [SIZE]", "an I/O port"},
    {"read", "read mem ADDR LENGTH", "physical memory as a hex dump"},
    {"write", "write mem ADDR BYTE...", "physical memory, byte by byte"},
    {"read", "read msr N", "a model-specific register"},
    {"write", "write msr N VALUE", "a model-specific register"},
    {"read", "read pci BB:DD.F OFFSET [SIZE]", "PCI configuration space"},
    {"write", "write pci BB:DD.F OFFSET VALUE [SIZE]", "PCI configuration space"},
    {"read", "read cmos INDEX [LENGTH]", "CMOS bytes through the index and data ports"},
    {"write", "write cmos INDEX VALUE", "a CMOS byte"},
};
constexpr const char* kNumbers =
    "Numbers are decimal or 0x-hex; SIZE and WIDTH are 1, 2 or 4 bytes.\n";

// The forms of `verb` (every form for nullptr), one a line with what each does.
std::string FormLines(const char* verb) {
  std::string text;
  for (const Form& f : kForms) {
    if (verb == nullptr || std::strcmp(verb, f.verb) == 0) {
      char line[160];
      // The form is padded to 38 columns so that the descriptions line up; the longest, `write
      // pci` with its operands, takes 37. snprintf cuts an overlong row, including its newline,
      // instead of running past the buffer.
      std::snprintf(line, sizeof line, "  %-38s %s\n", f.form, f.what);
      text += line;
    }
  }
  return text;
}

bool IsCommand(const std::string& verb) {
  return std::any_of(std::begin(kForms), std::end(kForms),
                     [&verb](const Form& f) { return verb == f.verb; });
}

// `max` is inclusive. Text that does not parse and a value above the limit get the same message,
// so 0x100 given as a byte with limit 0xFF is reported as malformed.
uint64_t Number(const std::string& text, const char* what, uint64_t max) {
  const auto value = tools::ParseUnsigned(text);
  if (!value || *value > max) {
    throw UsageError(std::string("malformed ") + what + " \"" + text + "\"");
  }
  return *value;
}

// The limit of 4 is applied first, so 8 is reported as malformed while 3 gets the message that
// lists the valid sizes.
unsigned Size(const std::string& text, const char* what) {
  const uint64_t size = Number(text, what, 4);
  if (size != 1 && size != 2 && size != 4) {
    throw UsageError(std::string(what) + " is 1, 2 or 4, not \"" + text + "\"");
  }
  return static_cast<unsigned>(size);
}

// All ones in the low `size` bytes: 1 gives 0xFF, 2 gives 0xFFFF. It trims values that were read
// and serves as the largest value a write accepts. Size 8 has its own case because shifting a
// 64-bit value by 64 is undefined.
uint64_t Mask(unsigned size) {
  return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
}

void Arity(const std::vector<std::string>& words, size_t least, size_t most,
           const std::string& form) {
  // The counts include the verb and target words, so `read port ADDR [SIZE]` is 3 to 4 words.
  if (words.size() < least || words.size() > most) {
    throw tools::CommandLineError("usage: " + form);
  }
}

// Sixteen bytes a line: address, bytes, and the printable ones.
void HexDump(std::ostream& out, uint64_t address, const uint8_t* bytes, size_t length,
             int addressDigits) {
  for (size_t line = 0; line < length; line += 16) {
    char text[96];
    // addressDigits is a least width, not a limit: a larger address prints in full.
    std::snprintf(text, sizeof text, "%0*llX:", addressDigits,
                  static_cast<unsigned long long>(address) + line);
    out << text;
    std::string ascii;
    // The loop runs to sixteen even on a short last line, where each missing byte becomes three
    // blanks and keeps the text column aligned. With 20 bytes the second line has 4 bytes and 12
    // gaps.
    for (size_t i = line; i < line + 16; ++i) {
      if (i < length) {
        std::snprintf(text, sizeof text, " %02X", bytes[i]);
        out << text;
        ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
      } else {
        out << "   ";
      }
    }
    out << "  " << ascii << "\n";
  }
}

// Each call asks the board library again and parses the whole answer. Code that needs several
// parts should take one copy and pass it on, as Variables does.
nlohmann::json Inventory() {
  return nlohmann::json::parse(tools::BoardInventory());
}

// Two digits make one byte, so "0A1F" gives 0x0A, 0x1F. The halved size means that an odd last
// digit is ignored.
std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

// ---- physical memory through the driver ----

class Mapped {
 public:
  // The driver call takes a 32-bit length, so longer ranges are refused before the cast could cut
  // them; the address test matters where pointers are narrower than 64 bits. When the constructor
  // throws, the destructor does not run, so only a mapping that succeeded is unmapped.
  Mapped(uint64_t physical, uint64_t length) : length_(length) {
    if (length == 0 || length > 0xFFFFFFFFu || physical > UINTPTR_MAX) {
      throw UsageError("cannot map " + Hex(physical) + " (" + std::to_string(length) + " bytes)");
    }
    linear_ = static_cast<uint8_t*>(
        MapPhysToLin(static_cast<PhysAddr>(physical), static_cast<uint32_t>(length), &handle_));
    if (!linear_) {
      throw UsageError("the board maps nothing at " + Hex(physical) + " (" +
                       std::to_string(length) + " bytes)");
    }
  }
  ~Mapped() { UnmapPhysicalMemory(handle_, linear_); }
  // The object owns its mapping; a copy would unmap the same handle a second time.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  uint8_t* Bytes() const { return linear_; }

 private:
  uint64_t length_;
  DriverHandle handle_ = 0;
  uint8_t* linear_ = nullptr;
};

uint32_t PortRead(uint16_t port, unsigned size) {
  uint32_t value = 0;
  GetPortVal(port, &value, size);
  // Bits above the asked width are dropped, so callers see only the bytes they asked for.
  return static_cast<uint32_t>(value & Mask(size));
}

void PortWrite(uint16_t port, uint32_t value, unsigned size) {
  SetPortVal(port, value, size);
}

// ---- read / write ----

void ReadPort(const std::vector<std::string>& w, std::ostream& out) {
  // Words 0 and 1 are the verb and the target, so operands start at w[2] in this and the other
  // read and write handlers.
  Arity(w, 3, 4, "read port ADDR [SIZE]");
  const auto port = static_cast<uint16_t>(Number(w[2], "port", 0xFFFF));
  const unsigned size = w.size() > 3 ? Size(w[3], "SIZE") : 1;
  out << Hex(PortRead(port, size), 2 * size) << "\n";
}

void WritePort(const std::vector<std::string>& w, std::ostream& /*out*/) {
  Arity(w, 4, 5, "write port ADDR VALUE [SIZE]");
  const auto port = static_cast<uint16_t>(Number(w[2], "port", 0xFFFF));
  // The size is settled before the value because it sets the value's limit: 0x100 is refused at
  // the default one byte and accepted with SIZE 2.
  const unsigned size = w.size() > 4 ? Size(w[4], "SIZE") : 1;
  const auto value = static_cast<uint32_t>(Number(w[3], "value", Mask(size)));
  PortWrite(port, value, size);
}

void ReadMem(const std::vector<std::string>& w, std::ostream& out) {
  Arity(w, 4, 4, "read mem ADDR LENGTH");
  const uint64_t address = Number(w[2], "address", 0xFFFFFFFFull);
  const uint64_t length = Number(w[3], "length", kMemoryDumpMax);
  // Tested here so that the message names the valid range; Mapped would refuse zero too, but as a
  // failed mapping.
  if (length == 0) {
    throw UsageError("LENGTH is 1 to " + Hex(kMemoryDumpMax));
  }
  Mapped map(address, length);
  HexDump(out, address, map.Bytes(), static_cast<size_t>(length), 8);
}

void WriteMem(const std::vector<std::string>& w, std::ostream& /*out*/) {
  Arity(w, 4, 4 + kMemoryDumpMax, "write mem ADDR BYTE...");
  const uint64_t address = Number(w[2], "address", 0xFFFFFFFFull);
  // The whole list is parsed before anything is mapped, so a malformed last byte leaves memory
  // unchanged.
  std::vector<uint8_t> bytes;
  for (size_t i = 3; i < w.size(); ++i) {
    bytes.push_back(static_cast<uint8_t>(Number(w[i], "byte", 0xFF)));
  }
  Mapped map(address, bytes.size());
  std::memcpy(map.Bytes(), bytes.data(), bytes.size());
}

void ReadMsr(const std::vector<std::string>& w, std::ostream& out) {
  Arity(w, 3, 3, "read msr N");
  uint64_t value = 0;
  TREL_ReadMSR(static_cast<uint32_t>(Number(w[2], "MSR", 0xFFFFFFFFull)), &value);
  // An MSR is 64 bits wide, hence sixteen digits whatever the value.
  out << Hex(value, 16) << "\n";
}

void WriteMsr(const std::vector<std::string>& w, std::ostream& /*out*/) {
  Arity(w, 4, 4, "write msr N VALUE");
  const auto msr = static_cast<uint32_t>(Number(w[2], "MSR", 0xFFFFFFFFull));
  // The limit has all 64 bits set, so no value that parses is too large.
  uint64_t value = Number(w[3], "value", ~uint64_t{0});
  TREL_WriteMSR(msr, &value);
}

// The configuration space of a function in the chipset's memory-mapped window.
uint64_t PciAddress(const std::string& bdf, const std::string& offsetText, unsigned size) {
  unsigned bus = 0, device = 0, function = 0;
  char tail = 0;
  // The trailing %c catches leftover text: "00:1F.3" converts three fields and passes, "00:1F.3x"
  // converts four and is refused. The fields are read as hex, so 1F is device 31, the highest
  // allowed.
  if (std::sscanf(bdf.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 || device > 31 ||
      function > 7 || bus > 0xFF) {
    throw UsageError("malformed PCI address \"" + bdf + "\" (BB:DD.F in hex)");
  }
  const uint64_t offset = Number(offsetText, "offset", kPciFunctionSize - 1);
  // The offset alone is at most 0xFFF, but the access must also end inside the function: 0xFFC
  // with size 4 just fits, 0xFFE with size 4 does not.
  if (offset + size > kPciFunctionSize) {
    throw UsageError("offset " + Hex(offset) + " and size " + std::to_string(size) +
                     " run past the function's 4 KB");
  }
  // This is a copy because the object that Inventory returns is gone after this statement. A
  // missing "pci" key reads as null here too, since the temporary is not const.
  const nlohmann::json pci = Inventory()["pci"];
  if (pci.is_null()) {
    throw UsageError("the board has no PCI configuration space");
  }
  if (bus >= pci["buses"].get<unsigned>()) {
    throw UsageError("the board's configuration window covers bus 00 only");
  }
  // Each bus spans 1 MB, each device 32 KB and each function 4 KB. For 00:1F.3 at offset 0x40 the
  // sum is 0xF8000 + 0x3000 + 0x40, or 0xFB040 above the window's base.
  return pci["window"].get<uint64_t>() + (uint64_t{bus} << 20) + (uint64_t{device} << 15) +
         (uint64_t{function} << 12) + offset;
}

void ReadPci(const std::vector<std::string>& w, std::ostream& out) {
  Arity(w, 4, 5, "read pci BB:DD.F OFFSET [SIZE]");
  const unsigned size = w.size() > 4 ? Size(w[4], "SIZE") : 4;
  Mapped map(PciAddress(w[2], w[3], size), size);
  uint32_t value = 0;
  // Only `size` bytes are copied into a zeroed word; on a little-endian host they are its low
  // bytes, and the rest stays zero.
  std::memcpy(&value, map.Bytes(), size);
  out << Hex(value, 2 * size) << "\n";
}

void WritePci(const std::vector<std::string>& w, std::ostream& /*out*/) {
  Arity(w, 5, 6, "write pci BB:DD.F OFFSET VALUE [SIZE]");
  const unsigned size = w.size() > 5 ? Size(w[5], "SIZE") : 4;
  // Parsed before the mapping is made, so a value too wide for the size is refused without
  // touching the device.
  const auto value = static_cast<uint32_t>(Number(w[4], "value", Mask(size)));
  Mapped map(PciAddress(w[2], w[3], size), size);
  std::memcpy(map.Bytes(), &value, size);
}

// CMOS through its index and data ports; the index port's bit 7 masks NMIs and stays clear.
void ReadCmos(const std::vector<std::string>& w, std::ostream& out) {
  Arity(w, 3, 4, "read cmos INDEX [LENGTH]");
  const auto index = static_cast<unsigned>(Number(w[2], "CMOS index", kCmosSize - 1));
  const auto length = w.size() > 3 ? static_cast<unsigned>(Number(w[3], "length", kCmosSize)) : 1u;
  // The last byte may be index 0x7F: 0x7F with length 1 ends at 0x80 and passes, length 2 is
  // refused. Both operands are bounded, so the sum cannot wrap.
  if (length == 0 || index + length > kCmosSize) {
    throw UsageError("CMOS has 128 bytes, 0x00 to 0x7F");
  }
  std::vector<uint8_t> bytes;
  for (unsigned i = index; i < index + length; ++i) {
    // The data port shows the byte that the index port last selected, so the index is written
    // again before each read.
    PortWrite(kCmosIndexPort, i, 1);
    bytes.push_back(static_cast<uint8_t>(PortRead(kCmosDataPort, 1)));
  }
  // The number of words decides the form, not the length: `read cmos 0x10 1` prints a dump line,
  // while leaving LENGTH out prints the bare value.
  if (w.size() == 3) {
    out << Hex(bytes[0], 2) << "\n";
  } else {
    HexDump(out, index, bytes.data(), bytes.size(), 2);
  }
}

void WriteCmos(const std::vector<std::string>& w, std::ostream& /*out*/) {
  Arity(w, 4, 4, "write cmos INDEX VALUE");
  const auto index = static_cast<uint32_t>(Number(w[2], "CMOS index", kCmosSize - 1));
  const auto value = static_cast<uint32_t>(Number(w[3], "value", 0xFF));
  // The index must go out first, because the data write lands in whichever byte is selected at
  // that moment.
  PortWrite(kCmosIndexPort, index, 1);
  PortWrite(kCmosDataPort, value, 1);
}

// ---- variables ----

nlohmann::json FindVariable(const nlohmann::json& inventory, const std::string& name) {
  // Names passed over are gathered for the error message. The match is exact and by name alone, so
  // of two variables that share a name the first in the inventory is taken.
  std::vector<std::string> names;
  for (const auto& variable : inventory["variables"]) {
    if (variable["name"] == name) {
      return variable;
    }
    names.push_back(variable["name"]);
  }
  throw UsageError(tools::NoSuchName("variable", name, names, "var list shows them"));
}

// Gives the in-memory form of a GUID: the first three groups are stored low byte first, the last
// eight bytes as written. So 12345678-9ABC-DEF0-01... becomes 78 56 34 12 BC 9A F0 DE 01 and so
// on.
std::array<uint8_t, 16> GuidBytes(const std::string& text) {
  std::array<uint8_t, 16> g{};
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1],
              &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
  for (int i = 0; i < 4; ++i) {
    g[i] = static_cast<uint8_t>(d1 >> (8 * i));
  }
  for (int i = 0; i < 2; ++i) {
    g[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
    g[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
  }
  for (int i = 0; i < 8; ++i) {
    g[8 + i] = static_cast<uint8_t>(b[i]);
  }
  return g;
}

// One request through the firmware's variable mailbox, as the plug-in sends it: the request is
// copied in, the SMI raised at the command port, the answer copied back.
uint32_t VariableRequest(const nlohmann::json& inventory, const nlohmann::json& variable,
                         uint32_t command, uint32_t offset, uint32_t width, uint32_t value) {
  const nlohmann::json& mailbox = inventory["variable_mailbox"];
  if (mailbox.is_null()) {
    throw UsageError("the board's firmware has no variable mailbox");
  }
  const std::string name = variable["name"];
  if (name.size() > kVariableNameUnits) {
    throw UsageError("the variable name \"" + name + "\" is too long for the mailbox");
  }
  // The zero fill supplies the high byte of each name unit and the terminator, so the code below
  // writes only the low bytes.
  uint8_t request[kVariableRequestSize] = {};
  // The order of this array is the layout of the request: offset at byte 0, width at 4, value at
  // 8, command at 12.
  const uint32_t words[4] = {offset, width, value, command};
  std::memcpy(request, words, sizeof words);
  const auto guid = GuidBytes(variable["guid"]);
  std::memcpy(request + 16, guid.data(), guid.size());
  for (size_t i = 0; i < name.size(); ++i) {
    // Each character becomes one 16-bit unit, low byte first: "Ab" is stored as 41 00 62 00.
    request[32 + 2 * i] = static_cast<uint8_t>(name[i]);
  }
  const uint64_t address = mailbox["address"];
  {
    // The inner scope ends this mapping before the SMI is raised; the answer is read through a new
    // mapping afterwards.
    Mapped map(address, sizeof request);
    std::memcpy(map.Bytes(), request, sizeof request);
  }
  PortWrite(inventory["smi_command_port"].get<uint16_t>(), mailbox["smi_value"].get<uint32_t>(), 1);
  Mapped map(address, sizeof request);
  uint32_t answer = 0;
  // The answer is taken from byte 8, the same field that carried the value in the request. It is
  // returned unmasked, and the `set` branch ignores it.
  std::memcpy(&answer, map.Bytes() + 8, sizeof answer);
  return answer;
}

void Variables(const std::vector<std::string>& w, std::ostream& out) {
  if (w.size() < 2) {
    throw tools::CommandLineError(
        "usage: var list | var get NAME [OFFSET [WIDTH]] | var set NAME OFFSET "
        "WIDTH VALUE");
  }
  // Taken once, so that the variable's size, its GUID and the mailbox address come from the same
  // answer.
  const nlohmann::json inventory = Inventory();
  if (w[1] == "list") {
    Arity(w, 2, 2, "var list");
    for (const auto& v : inventory["variables"]) {
      out << v["name"].get<std::string>() << " {" << v["guid"].get<std::string>() << "} attributes "
          << Hex(v["attributes"].get<uint32_t>()) << " size " << v["size"].get<size_t>() << "\n";
    }
    return;
  }
  if (w[1] == "get") {
    Arity(w, 3, 5, "var get NAME [OFFSET [WIDTH]]");
    const nlohmann::json variable = FindVariable(inventory, w[2]);
    const size_t size = variable["size"];
    if (w.size() == 3) {
      // A whole-variable dump uses the bytes in the inventory and sends no mailbox request, so it
      // also works when the firmware has no mailbox.
      const std::vector<uint8_t> bytes = FromHex(variable["bytes"]);
      HexDump(out, 0, bytes.data(), bytes.size(), 4);
      return;
    }
    const uint64_t offset = Number(w[3], "offset", 0xFFFFFFFFull);
    const unsigned width = w.size() > 4 ? Size(w[4], "WIDTH") : 1;
    // The sum is 64 bits wide and cannot wrap, even for offset 0xFFFFFFFF. In an 8-byte variable
    // offset 6 with width 2 fits, and offset 7 with width 2 is refused.
    if (offset + width > size) {
      throw UsageError("\"" + w[2] + "\" has " + std::to_string(size) + " bytes");
    }
    const uint32_t value = VariableRequest(inventory, variable, kVariableRead,
                                           static_cast<uint32_t>(offset), width, 0);
    // The mailbox answers with a full 32-bit word whatever the width, so the part above the field
    // is cut off before printing.
    out << Hex(value & Mask(width), 2 * width) << "\n";
    return;
  }
  if (w[1] == "set") {
    Arity(w, 6, 6, "var set NAME OFFSET WIDTH VALUE");
    const nlohmann::json variable = FindVariable(inventory, w[2]);
    const size_t size = variable["size"];
    const uint64_t offset = Number(w[3], "offset", 0xFFFFFFFFull);
    // WIDTH has no default here, unlike in `get`, and is read before VALUE because it sets the
    // largest value accepted.
    const unsigned width = Size(w[4], "WIDTH");
    const auto value = static_cast<uint32_t>(Number(w[5], "value", Mask(width)));
    // No request is sent that reaches past the size in the inventory.
    if (offset + width > size) {
      throw UsageError("\"" + w[2] + "\" has " + std::to_string(size) + " bytes");
    }
    VariableRequest(inventory, variable, kVariableWrite, static_cast<uint32_t>(offset), width,
                    value);
    return;
  }
  throw tools::CommandLineError("unknown var command \"" + w[1] + "\" (list, get, set)");
}

// ---- ACPI tables ----

std::string Lower(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change, whatever the locale, so the signature APIC becomes apic and other
    // characters stay as they are.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The text form ACPICA's acpidump writes and acpixtract reads: a "SIG @ 0xADDRESS" line, the
// bytes sixteen a line behind their offset, a blank line.
void AcpiDump(const std::vector<std::string>& w, std::ostream& out) {
  std::optional<std::string> binary;
  // Only the exact three-word form selects files. Anything else must be the bare verb, so
  // `--binary` without a folder ends in the usage message.
  if (w.size() == 3 && w[1] == "--binary") {
    binary = w[2];
  } else {
    Arity(w, 1, 1, "acpidump [--binary DIR]");
  }
  const nlohmann::json inventory = Inventory();
  if (binary) {
    std::error_code ec;
    if (std::filesystem::exists(*binary, ec) && !std::filesystem::is_directory(*binary, ec)) {
      throw UsageError("\"" + *binary + "\" is a file, not a folder");
    }
    // create_directories also returns false when the folder already exists, but then `ec` is
    // clear; only false together with an error is a failure.
    if (!std::filesystem::create_directories(*binary, ec) && ec) {
      throw UsageError("cannot make the folder \"" + *binary + "\": " + ec.message());
    }
  }
  for (const auto& table : inventory["acpi_tables"]) {
    const std::string signature = table["signature"];
    const std::vector<uint8_t> bytes = FromHex(table["bytes"]);
    if (binary) {
      const std::filesystem::path file =
          std::filesystem::path(*binary) / (Lower(signature) + ".dat");
      std::ofstream f(file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
      // One test covers both a failed open and a failed write, because writing to a stream that
      // did not open leaves it in a failed state.
      if (!f) {
        throw UsageError("cannot write \"" + file.string() + "\"");
      }
      // generic_string uses forward slashes on Windows too, so the printed list has the same form
      // on each platform.
      out << file.generic_string() << "\n";
      continue;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%s @ 0x%016llX\n", signature.c_str(),
                  static_cast<unsigned long long>(table["address"].get<uint64_t>()));
    out << line;
    for (size_t at = 0; at < bytes.size(); at += 16) {
      // At least four hex digits, right-aligned in eight columns: offset 0x10 prints as four
      // blanks and "0010:".
      std::snprintf(line, sizeof line, "%8.4zX:", at);
      out << line;
      std::string ascii;
      // Short last lines are padded as in HexDump; the loop is separate because the offset column
      // has another format.
      for (size_t i = at; i < at + 16; ++i) {
        if (i < bytes.size()) {
          std::snprintf(line, sizeof line, " %02X", bytes[i]);
          out << line;
          ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        } else {
          out << "   ";
        }
      }
      out << "  " << ascii << "\n";
    }
    out << "\n";
  }
}

// ---- flash ----

void FlashMap(const std::vector<std::string>& w, std::ostream& out) {
  // True only for exactly three words, so the test below can refuse any other third word, such as
  // a misspelt option.
  const bool json = w.size() == 3 && w[2] == "--json";
  if (w.size() < 2 || w[1] != "map" || (w.size() == 3 && !json) || w.size() > 3) {
    throw tools::CommandLineError("usage: flash map [--json]");
  }
  const nlohmann::json map = nlohmann::json::parse(tools::BoardFlashMap());
  // JSON null stands for a board without a flash chip and is refused in both output forms.
  if (map.is_null()) {
    throw UsageError("the board has no flash chip");
  }
  if (json) {
    out << map.dump(2) << "\n";
    return;
  }
  out << "flash: " << Hex(map["size"].get<uint64_t>()) << " bytes\n";
  for (const auto& v : map["volumes"]) {
    out << "volume " << Hex(v["offset"].get<uint64_t>(), 6) << " length "
        << Hex(v["length"].get<uint64_t>()) << " file system " << v["guid"].get<std::string>()
        << " revision " << v["revision"].get<unsigned>() << " header "
        << (v["checksum_ok"].get<bool>() ? "checksum ok" : "checksum BAD") << ", "
        << v["files"].size() << " files\n";
    for (const auto& f : v["files"]) {
      out << "  file " << Hex(f["offset"].get<uint64_t>(), 6) << " " << f["guid"].get<std::string>()
          << " " << f["type"].get<std::string>() << " size " << Hex(f["size"].get<uint64_t>())
          << "\n";
    }
  }
  // A null section is skipped. `map` is const, and operator[] on a const object requires the key
  // to exist, so an absent structure must be given as null and not left out; the same holds for
  // the boot block and BSA sections below.
  if (const auto& store = map["record_store"]; !store.is_null()) {
    out << "record store " << Hex(store["offset"].get<uint64_t>(), 6) << ", "
        << store["records"].size() << " records\n";
    for (const auto& r : store["records"]) {
      out << "  record " << Hex(r["offset"].get<uint64_t>(), 6) << " \""
          << r["signature"].get<std::string>() << "\" length " << r["length"].get<uint32_t>()
          << "\n";
    }
  }
  if (const auto& boot = map["boot_block"]; !boot.is_null()) {
    out << "$BOOTEFI$ " << Hex(boot["offset"].get<uint64_t>(), 6) << ": model \""
        << boot["model"].get<std::string>() << "\" maker \"" << boot["maker"].get<std::string>()
        << "\" project \"" << boot["project"].get<std::string>() << "\" outdated "
        << boot["outdated"].get<unsigned>() << "\n";
  }
  if (const auto& bsa = map["bsa"]; !bsa.is_null()) {
    out << "BSA_ " << Hex(bsa["offset"].get<uint64_t>(), 6) << " length "
        << Hex(bsa["length"].get<uint32_t>()) << "\n";
  }
}

void Summary(const std::vector<std::string>& w, std::ostream& out) {
  Arity(w, 1, 1, "summary");
  std::string summary = tools::BoardSummary();
  // Adds a line end only where the text lacks one; an empty summary prints nothing.
  if (!summary.empty() && summary.back() != '\n') {
    summary += '\n';
  }
  out << summary;
}

// A real power cycle: the chips lose what they held, the firmware's variables and flash stay.
void PowerCycle(const std::vector<std::string>& w, std::ostream& out) {
  Arity(w, 1, 1, "power-cycle");
  // A nonzero result is a failure, with its text in BoardError; nothing is saved in that case.
  if (VirtualBoard_PowerCycle() != 0) {
    throw UsageError(tools::BoardError());
  }
  // Saved before the answer; a failed save answers nothing, and the save after the command
  // reports it.
  if (VirtualBoard_Save() != 0) {
    return;
  }
  out << "power cycled: every chip at its power-on values; variables and flash kept\n";
}

// One row per pair of verb and target. The handler gets the whole word list, both of those words
// included.
struct Access {
  const char* verb;
  const char* target;
  void (*run)(const std::vector<std::string>&, std::ostream&);
};
constexpr Access kAccesses[] = {
    {"read", "port", ReadPort},   {"write", "port", WritePort}, {"read", "mem", ReadMem},
    {"write", "mem", WriteMem},   {"read", "msr", ReadMsr},     {"write", "msr", WriteMsr},
    {"read", "pci", ReadPci},     {"write", "pci", WritePci},   {"read", "cmos", ReadCmos},
    {"write", "cmos", WriteCmos},
};

}  // namespace

// Passing nullptr selects the rows of all verbs.
std::string CommandForms() {
  return FormLines(nullptr) + kNumbers;
}

// Looks at each word, not just the one after the verb, so a -h in an operand's place also counts
// as a request for help.
bool AsksForHelp(const std::vector<std::string>& words) {
  return std::find(words.begin(), words.end(), "--help") != words.end() ||
         std::find(words.begin(), words.end(), "-h") != words.end();
}

// An unknown verb gives no text, which lets RunCommand go on to its own error.
std::optional<std::string> CommandHelp(const std::string& verb) {
  if (!IsCommand(verb)) {
    return std::nullopt;
  }
  return "Usage: vboard [OPTIONS] " + verb + " ...\n" + FormLines(verb.c_str()) + kNumbers;
}

void RunCommand(const std::vector<std::string>& words, std::ostream& out) {
  if (words.empty()) {
    throw tools::CommandLineError(
        "no command (summary, power-cycle, acpidump, flash, var, read, write)");
  }
  const std::string& verb = words[0];
  // Tested before dispatch, so `power-cycle --help` prints help and cycles nothing. With an
  // unknown verb this falls through to the error at the end.
  if (AsksForHelp(words)) {
    if (const auto help = CommandHelp(verb)) {
      out << *help;
      return;
    }
  }
  struct Command {
    const char* verb;
    void (*run)(const std::vector<std::string>&, std::ostream&);
  };
  // Holds the verbs that the first word alone decides; read and write also need a target and are
  // looked up in kAccesses below.
  static constexpr Command kCommands[] = {{"summary", Summary},
                                          {"power-cycle", PowerCycle},
                                          {"acpidump", AcpiDump},
                                          {"flash", FlashMap},
                                          {"var", Variables}};
  for (const Command& command : kCommands) {
    if (verb == command.verb) {
      return command.run(words, out);
    }
  }
  if (verb == "read" || verb == "write") {
    if (words.size() < 2) {
      throw tools::CommandLineError("usage: " + verb + " port|mem|msr|pci|cmos ...");
    }
    for (const Access& access : kAccesses) {
      if (verb == access.verb && words[1] == access.target) {
        return access.run(words, out);
      }
    }
    // Reached when the target matches no row for this verb; the verb itself is known to be read or
    // write here.
    throw tools::CommandLineError("cannot " + verb + " \"" + words[1] +
                                  "\" (port, mem, msr, pci, cmos)");
  }
  throw tools::CommandLineError("unknown command \"" + verb +
                                "\" (summary, power-cycle, acpidump, flash, var, read, write)");
}

}  // namespace vboard_tool
