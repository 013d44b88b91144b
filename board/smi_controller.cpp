#include "board/smi_controller.h"

#include <algorithm>

#include "board/board.h"

namespace vboard {

void SmiController::AttachPort(PortBus& bus, uint16_t port) {
  if (std::find(ports_.begin(), ports_.end(), port) != ports_.end()) {
    return;
  }
  ports_.push_back(port);
  bus.Claim(port, port, this);
}

uint32_t SmiController::ReadPort(uint16_t /*port*/, unsigned /*size*/) {
  return last_;
}

void SmiController::WritePort(uint16_t port, uint32_t value, unsigned /*size*/) {
  Raise(port, static_cast<uint8_t>(value), {}, false);
}

void SmiController::WritePortWithRegisters(uint16_t port, uint32_t value, unsigned /*size*/,
                                           const std::array<uint32_t, 7>& regs) {
  Raise(port, static_cast<uint8_t>(value), regs, true);
}

void SmiController::Raise(uint16_t port, uint8_t value, const std::array<uint32_t, 7>& regs,
                          bool hasRegs) {
  last_ = value;
  ++count_;
  // The SMI entry comes first; what the handler does (its events, its own accesses) follows
  // it in the log, and its description of the request is filled in once it returns.
  AccessLog& log = board_.Log();
  const size_t entry = log.Mark();
  log.Record(logged::Smi{port, value, {}});
  SmiContext context{port, value, regs, hasRegs, {}};
  auto it = handlers_.find(value);
  if (it != handlers_.end()) {
    it->second(context);
  } else {
    context.description = "no handler";
  }
  if (Access* smi = log.At(entry)) {
    smi->As<logged::Smi>()->description = std::move(context.description);
  }
}

}  // namespace vboard
