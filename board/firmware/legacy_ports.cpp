#include "board/board.h"
#include "board/firmware/installers.h"

namespace vboard {

void InstallLegacyPorts(Board& /*board*/) {}

}  // namespace vboard
