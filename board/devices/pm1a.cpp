/*
 * Serves a block of power-management I/O ports from one register file, turning each port into an
 * offset from the block's base. Plain registers just hold what is written; the SMI enable register
 * has a hook that turns a written BIOS_RLS into GBL_STS, a count and a callback. The handles are
 * looked up by name from the table below, so the names must match on both sides.
 */
#include "board/devices/pm1a.h"

namespace vboard {

Pm1EventBlock::Pm1EventBlock(uint16_t base, uint16_t enable, uint32_t smiEnable)
    : base_(base),
      regs_(kSpan,
            {
                // name     offset      width reset      read-only w1c
                {"PM1_STS", kStatus, 2, 0x0000, 0x0000, 0xFFFF},
                {"PM1_EN", kEnable, 2, enable},
                {"SMI_EN",
                 kSmiEnable,
                 4,
                 smiEnable,
                 0,
                 0,
                 {},
                 [this](Register& reg, uint32_t written, uint32_t lanes) {
                   // BIOS_RLS is write-only: a 1 raises the release event, which sets GBL_STS.
                   if (written & lanes & kBiosRls) {
                     // GBL_STS is set first, so the callback already finds the release pending.
                     SignalRelease();
                     if (onBiosRelease) {
                       onBiosRelease();
                     }
                   }
                   // BIOS_RLS sits in the lowest byte, so a write reaching only the upper bytes
                   // has nothing to drop here.
                   if (lanes & 0xFFu) {
                     reg.value &= ~kBiosRls;
                   }
                 }},
                {"PM2_CNT", kPm2Control, 1, 0x00},
                {"GPE0_STS0", kGpe0Status + 0x0, 4, 0, 0, 0xFFFFFFFF},
                {"GPE0_STS1", kGpe0Status + 0x4, 4, 0, 0, 0xFFFFFFFF},
                {"GPE0_STS2", kGpe0Status + 0x8, 4, 0, 0, 0xFFFFFFFF},
                {"GPE0_STS3", kGpe0Status + 0xC, 4, 0, 0, 0xFFFFFFFF},
                {"GPE0_EN0", kGpe0Enable + 0x0, 4, 0},
                {"GPE0_EN1", kGpe0Enable + 0x4, 4, 0},
                {"GPE0_EN2", kGpe0Enable + 0x8, 4, 0},
                {"GPE0_EN3", kGpe0Enable + 0xC, 4, 0},
            },
            // The rest of the power-management space holds plain bytes.
            RegisterFile::Unlisted::Latch) {}

void Pm1EventBlock::SignalRelease() {
  // The OR keeps other pending events. The count rises even when GBL_STS was still set.
  regs_.Set(status_, Status() | kGblSts);
  ++releaseSignals_;
}

uint32_t Pm1EventBlock::ReadPort(uint16_t port, unsigned size) {
  // The port must not lie below the base, or the offset wraps to a huge value.
  return regs_.Read(static_cast<uint32_t>(port - base_), size);
}

void Pm1EventBlock::WritePort(uint16_t port, uint32_t value, unsigned size) {
  regs_.Write(static_cast<uint32_t>(port - base_), value, size);
}

}  // namespace vboard
