/*
 * Finds a device model on the board by its type, then reads a variable's byte or sets the chip's
 * draw through it. Without a package power model the setter does nothing and reports nothing.
 */
#include "tests/items/board_state.h"

#include "board/board.h"
#include "board/devices/package_power.h"
#include "board/firmware/variable_store.h"

int StoredVariableByte(vboard::Board& board, const std::string& name, const std::string& guid,
                       size_t offset) {
  const auto* store = board.Find<vboard::VariableStore>();
  if (!store) {
    return -1;
  }
  const auto* v = store->Get(vboard::WideName(name), vboard::Guid::Parse(guid));
  if (!v || offset >= v->data.size()) {
    return -1;
  }
  return v->data[offset];
}

void SetPackagePower(vboard::Board& board, uint32_t milliwatts) {
  if (auto* chip = board.Find<vboard::PackagePower>()) {
    chip->SetPackagePower(milliwatts);
  }
}
