// Port access and the tick-count delay, apart from the memory helpers: a deliverable that needs
// only the memory helpers (the update module) then imports nothing for them.
#include "platform/hardware.h"

uint8_t ReadPortByte(uint32_t port) {
  uint32_t value = 0;
  GetPortVal(port, &value, 1);
  return static_cast<uint8_t>(value);
}

uint32_t ReadPortDword(uint32_t port) {
  uint32_t value = 0;
  GetPortVal(port, &value, 4);
  return value;
}

void WritePortByte(uint32_t port, uint32_t value) {
  SetPortVal(port, value & 0xFF, 1);
}

void DelayMs(uint32_t milliseconds) {
  // The unsigned difference keeps the wait right across the tick counter's wrap-around.
  const uint32_t start = GetTickCount();
  while (GetTickCount() - start <= milliseconds) {
  }
}
