#include "board/board.h"
#include "board/firmware/installers.h"

namespace vboard {

void InstallAcpiFirmware(Board& /*board*/) {}

}  // namespace vboard
