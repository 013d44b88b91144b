// The chipset's SMI command port and the firmware's SMI handlers behind it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/port_bus.h"

namespace vboard {

class Board;

struct SmiContext {
  uint16_t port;
  uint8_t value;
  std::array<uint32_t, 7> regs;  // zeros for a plain port write
  bool hasRegisters;
  std::string description;  // the handler describes the request for the access log
};

// The chipset's SMI command port: a byte written there raises an SMI, served synchronously by
// the handler registered for that value before the port write returns.
class SmiController : public PortDevice {
 public:
  explicit SmiController(Board& board) : board_(board) {}
  using Handler = std::function<void(SmiContext&)>;
  void Register(uint8_t value, Handler handler) { handlers_[value] = std::move(handler); }
  void AttachPort(PortBus& bus, uint16_t port);
  size_t Count() const { return count_; }

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;
  void WritePortWithRegisters(uint16_t port, uint32_t value, unsigned size,
                              const std::array<uint32_t, 7>& regs) override;

 private:
  void Raise(uint16_t port, uint8_t value, const std::array<uint32_t, 7>& regs, bool hasRegs);
  Board& board_;
  std::map<uint8_t, Handler> handlers_;
  std::vector<uint16_t> ports_;
  uint8_t last_ = 0;
  size_t count_ = 0;
};

}  // namespace vboard
