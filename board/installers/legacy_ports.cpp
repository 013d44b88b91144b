// CMOS, the POST code port and port 0xE0, from the profile.
#include "board/devices/legacy_ports.h"
#include "board/board.h"
#include "board/installers/installers.h"
#include "board/profile.h"

namespace vboard {

// Builds the three legacy port devices and connects each to the board's ports before handing it
// over. That order matters: the move into the board empties the local pointer that the port
// registration uses.
void InstallLegacyPorts(Board& board) {
  const Profile& p = board.GetProfile();
  auto cmos = std::make_unique<CmosRam>(&board.Log());
  // The bound is exclusive, so the highest index accepted is kIndexMask itself.
  p.ForEachByteValue(
      "/legacy/cmos", "expected an object of CMOS index: value", CmosRam::kIndexMask + 1,
      "CMOS index or value out of range",
      [&](uint64_t index, uint8_t value) { cmos->Set(static_cast<uint8_t>(index), value); });
  cmos->Attach(board.Ports());
  board.Add(std::move(cmos));

  auto post = std::make_unique<PostCodePort>(&board.Log());
  board.Ports().Claim(PostCodePort::kPort, PostCodePort::kPort, post.get());
  board.Add(std::move(post));

  auto access = std::make_unique<FlashAccessPort>();
  board.Ports().Claim(FlashAccessPort::kPort, FlashAccessPort::kPort, access.get());
  board.Add(std::move(access));
}

}  // namespace vboard
