// The device and firmware families of the board, installed in this order.
#include "board/board.h"
#include "board/firmware/installers.h"

namespace vboard {

void InstallComponents(Board& board) {
  for (const auto& installer : ComponentInstallers()) installer.install(board);
}

}  // namespace vboard
