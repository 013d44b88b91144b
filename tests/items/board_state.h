// What the board's firmware holds, for tests whose own code is built without run-time type
// information (the board finds its models by type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vboard {
class Board;
}

// A byte of a UEFI variable in the board's store; -1 when the variable or the byte is missing.
int StoredVariableByte(vboard::Board& board, const std::string& name, const std::string& guid,
                       size_t offset);
// The power the processor package draws from now on (the energy counter follows board time).
void SetPackagePower(vboard::Board& board, uint32_t milliwatts);
