// The virtual board under any sequence of driver calls: port reads and writes of every width,
// MSR reads and writes, physical mappings written through and read back, SMIs with register
// blocks, allocations, and board time passing. Whatever the order, the board must not crash or
// hang, must give back every mapping and allocation it handed out, and its access log must stay
// well formed (the JSON form parses and has one entry for each line of the text form).
//
// Each input is a little program read from the front: one byte picks the operation, the bytes
// after it its operands (little-endian), so that a regression input can be written by hand. Ports,
// MSRs and addresses are drawn mostly from the ones the default board's chips decode, so that short
// inputs reach the chips' state machines instead of empty space.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/control.h"
#include "platform/driver.h"

namespace {

// What the default board decodes: the Super I/O pair, the hardware-monitor window and its
// address/data pair, the SMBus controller, CMOS, the POST port, the SMI command port, the PM1a
// block and the PCI configuration pair.
constexpr std::array<uint16_t, 24> kPorts = {
    0x2E,   0x2F,   0x295,  0x296, 0x0A00, 0x0A4E, 0x0A80, 0xEFA0, 0xEFA2, 0xEFA3, 0xEFA4, 0xEFA5,
    0xEFA6, 0xEFA7, 0xEFAD, 0x70,  0x71,   0x80,   0xB2,   0x1800, 0x1804, 0xCF8,  0xCFC,  0xE0};

// The processor's mailbox and the ratio, frequency and power registers the items use.
constexpr std::array<uint32_t, 12> kMsrs = {0x150, 0xCE,  0x194, 0x1A0, 0x1AD, 0x620,
                                            0x650, 0x606, 0x610, 0x611, 0x614, 0x1A2};

// Starts of the default board's memory: ACPI tables and the firmware's mailboxes, low memory
// with the RSDP, the allocation pool, PCI configuration, the memory controller, the chipset
// pads and the flash.
constexpr std::array<uint64_t, 14> kRegions = {
    0x7E000000, 0x7E000400, 0x7ED00000, 0x7EE00000, 0x7EF00000, 0x000F0000, 0x40000000,
    0xC0000000, 0xFEDC5000, 0xE06E0000, 0xE06B0000, 0xE0690000, 0xFF000000, 0xFFF00000};

constexpr uint32_t kWidths[] = {1, 2, 4};

// Reads an input from the front; past its end every read is 0.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t remaining_bytes() const { return size_ - at_; }
  template <class T>
  T ConsumeIntegral() {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<uint64_t>(Byte()) << (8 * i);
    }
    return static_cast<T>(value);
  }
  // One byte (two when the range needs them) taken modulo the range's size.
  template <class T>
  T ConsumeIntegralInRange(T low, T high) {
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
    const uint64_t raw = span <= 0x100 ? ConsumeIntegral<uint8_t>() : ConsumeIntegral<uint32_t>();
    return static_cast<T>(static_cast<uint64_t>(low) + raw % span);
  }
  bool ConsumeBool() { return (Byte() & 1) != 0; }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Mapping {
  uint8_t* linear;
  uint32_t length;
  DriverHandle handle;
};

uint16_t PickPort(Program& in) {
  if (in.ConsumeBool()) {
    return kPorts[in.ConsumeIntegralInRange<size_t>(0, kPorts.size() - 1)] +
           in.ConsumeIntegralInRange<uint16_t>(0, 3);
  }
  return in.ConsumeIntegral<uint16_t>();
}

uint32_t PickMsr(Program& in) {
  if (in.ConsumeBool()) {
    return kMsrs[in.ConsumeIntegralInRange<size_t>(0, kMsrs.size() - 1)];
  }
  return in.ConsumeIntegral<uint32_t>();
}

uint64_t PickAddress(Program& in) {
  if (in.ConsumeBool()) {
    return kRegions[in.ConsumeIntegralInRange<size_t>(0, kRegions.size() - 1)] +
           in.ConsumeIntegralInRange<uint32_t>(0, 0x1FFF);
  }
  return in.ConsumeIntegral<uint32_t>();
}

uint32_t PickWidth(Program& in) {
  return kWidths[in.ConsumeIntegralInRange<size_t>(0, 2)];
}

std::string Text(size_t (*read)(size_t, char*, size_t), size_t from) {
  std::string text(read(from, nullptr, 0), '\0');
  const size_t written = read(from, text.data(), text.size() + 1);
  if (written != text.size()) {
    std::abort();  // the length asked for first is the length written
  }
  return text;
}

void CheckLogIsWellFormed() {
  const std::string lines = Text(VirtualBoard_LogText, 0);
  const nlohmann::json entries = nlohmann::json::parse(Text(VirtualBoard_LogJson, 0), nullptr,
                                                       /*allow_exceptions=*/false);
  if (entries.is_discarded() || !entries.is_array()) {
    std::abort();
  }
  size_t line_count = 0;
  for (const char c : lines) {
    line_count += c == '\n' ? 1 : 0;
  }
  if (line_count != entries.size()) {
    std::abort();
  }
  for (const auto& entry : entries) {
    if (!entry.is_object() || entry.empty()) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VirtualBoard_SetClient("board_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (VirtualBoard_Open(nullptr) != 0) {
    std::abort();  // the built-in default board always opens
  }
  Program in(data, size);
  std::vector<Mapping> mappings;
  std::vector<DriverHandle> allocations;
  // A bounded program: long inputs would only make the log, not the board, work harder.
  for (int step = 0; step < 512 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 10)) {
      case 0: {
        uint32_t value = in.ConsumeIntegral<uint32_t>();
        GetPortVal(PickPort(in), &value, PickWidth(in));
        break;
      }
      case 1: {
        const uint16_t port = PickPort(in);
        SetPortVal(port, in.ConsumeIntegral<uint32_t>(), PickWidth(in));
        break;
      }
      case 2: {
        uint64_t value = 0;
        TREL_ReadMSR(PickMsr(in), &value);
        break;
      }
      case 3: {
        const uint32_t msr = PickMsr(in);
        uint64_t value = in.ConsumeIntegral<uint64_t>();
        TREL_WriteMSR(msr, &value);
        break;
      }
      case 4: {
        const uint64_t address = PickAddress(in);
        const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(0, 0x3000);
        DriverHandle handle = 0;
        auto* linear =
            static_cast<uint8_t*>(MapPhysToLin(static_cast<PhysAddr>(address), length, &handle));
        if (linear) {
          mappings.push_back({linear, length, handle});
        }
        break;
      }
      case 5: {
        // Writes through an open mapping; the board sees them at the next driver call.
        if (mappings.empty()) {
          break;
        }
        Mapping& m = mappings[in.ConsumeIntegralInRange<size_t>(0, mappings.size() - 1)];
        if (m.length == 0) {
          break;
        }
        const uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, m.length - 1);
        const size_t count = in.ConsumeIntegralInRange<size_t>(1, 8);
        for (size_t i = 0; i < count; ++i) {
          const auto byte = in.ConsumeIntegral<uint8_t>();
          if (offset + i < m.length) {
            m.linear[offset + i] = byte;
          }
        }
        break;
      }
      case 6: {
        if (mappings.empty()) {
          break;
        }
        const size_t which = in.ConsumeIntegralInRange<size_t>(0, mappings.size() - 1);
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < mappings[which].length; i += 64) {
          sum = sum + mappings[which].linear[i];
        }
        if (UnmapPhysicalMemory(mappings[which].handle, mappings[which].linear) != 1) {
          std::abort();  // a mapping the board handed out is given back
        }
        mappings.erase(mappings.begin() + static_cast<std::ptrdiff_t>(which));
        break;
      }
      case 7: {
        RegisterBlock block{};
        for (uint32_t& word : block.word) {
          word = in.ConsumeIntegral<uint32_t>();
        }
        const uint16_t port = in.ConsumeBool() ? 0xB2 : PickPort(in);
        SetPortValReg(port, in.ConsumeIntegral<uint8_t>(), 1, PassRegisterBlock(block));
        break;
      }
      case 8: {
        DriverHandle handle = 0;
        if (AllocatePhysMemory(in.ConsumeIntegralInRange<uint32_t>(0, 0x20000), &handle) != 0) {
          allocations.push_back(handle);
        }
        break;
      }
      case 9: {
        if (allocations.empty()) {
          break;
        }
        const size_t which = in.ConsumeIntegralInRange<size_t>(0, allocations.size() - 1);
        if (FreePhysMemory(allocations[which]) != 1) {
          std::abort();  // an allocation the board handed out is given back
        }
        allocations.erase(allocations.begin() + static_cast<std::ptrdiff_t>(which));
        break;
      }
      default:
        VirtualBoard_AdvanceTime(in.ConsumeIntegralInRange<uint32_t>(0, 5000));
        break;
    }
  }
  for (const Mapping& m : mappings) {
    if (UnmapPhysicalMemory(m.handle, m.linear) != 1) {
      std::abort();
    }
  }
  for (const DriverHandle handle : allocations) {
    if (FreePhysMemory(handle) != 1) {
      std::abort();
    }
  }
  CheckLogIsWellFormed();
  std::string summary(VirtualBoard_Summary(nullptr, 0), '\0');
  VirtualBoard_Summary(summary.data(), summary.size() + 1);
  VirtualBoard_Close();
  return 0;
}
