#include "board/board.h"
#include "board/firmware/installers.h"

namespace vboard {

void InstallPciDevices(Board& /*board*/) {}

}  // namespace vboard
