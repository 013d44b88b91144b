#include "tests/items/board_state.h"

#include "board/board.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"
#include "board/firmware/variable_store.h"
#include "core/plugin_state.h"

int StoredVariableByte(vboard::Board& board, const std::string& name, const std::string& guid,
                       size_t offset) {
  const auto* store = board.Find<vboard::VariableStore>();
  if (!store) return -1;
  const auto* v = store->Get(vboard::WideName(name), vboard::Guid::Parse(guid));
  if (!v || offset >= v->data.size()) return -1;
  return v->data[offset];
}

int SmbusSlaveRegister(vboard::Board& board, uint8_t address, uint8_t command) {
  const auto* controller = board.Find<vboard::SmbusController>();
  if (!controller) return -1;
  const auto* slave = dynamic_cast<const vboard::RegisterFileSlave*>(controller->Bus().At(address));
  return slave ? slave->Get(command) : -1;
}

void ResetPlatformCaches() {
  ResetPlatformState();
}
