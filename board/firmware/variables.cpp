#include "board/board.h"
#include "board/firmware/installers.h"

namespace vboard {

void InstallVariableFirmware(Board& /*board*/) {}

}  // namespace vboard
