#include "board/board.h"
#include "board/firmware/installers.h"

namespace vboard {

void InstallFlashFirmware(Board& /*board*/) {}

}  // namespace vboard
