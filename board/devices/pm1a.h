// The chipset's power-management I/O block: the PM1a event registers and the SMI enable
// register, as the FADT's PM1a_EVT_BLK names them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "board/board.h"
#include "board/register_file.h"

namespace vboard {

// PM1a event block (status at +0, enable at +2, 16 bits each), the SMI enable register at +0x30,
// PM2 control at +0x50, the GPE0 block at +0x60 (16 status bytes, write 1 to clear, then 16
// enable bytes) and the rest of the chipset's power management I/O space up to +0x7F (PM1a
// control, the timer) as plain registers.
class Pm1EventBlock : public PortDevice {
 public:
  static constexpr uint16_t kStatus = 0x00;
  static constexpr uint16_t kEnable = 0x02;
  static constexpr uint16_t kSmiEnable = 0x30;
  static constexpr uint16_t kPm2Control = 0x50;
  static constexpr uint16_t kGpe0Status = 0x60;
  static constexpr uint16_t kGpe0Enable = 0x70;
  static constexpr uint16_t kSpan = 0x80;
  static constexpr uint16_t kGblSts = 1u << 5;   // status: the lock owner released the lock
  static constexpr uint16_t kGblEn = 1u << 5;    // enable: global lock release events enabled
  static constexpr uint32_t kBiosRls = 1u << 7;  // SMI enable: firmware lock-release signal

  Pm1EventBlock(uint16_t base, uint16_t enable, uint32_t smiEnable);

  uint32_t ReadPort(uint16_t port, unsigned size) override;
  void WritePort(uint16_t port, uint32_t value, unsigned size) override;

  uint16_t Base() const { return base_; }
  uint16_t Status() const { return static_cast<uint16_t>(regs_.Get(status_)); }
  uint16_t Enable() const { return static_cast<uint16_t>(regs_.Get(enable_)); }
  uint32_t SmiEnable() const { return regs_.Get(smiEnable_); }
  // Lock releases signalled to the operating system through BIOS_RLS, by whoever wrote it.
  size_t ReleaseSignals() const { return releaseSignals_; }
  // The firmware's own release with a waiter: GBL_STS is set as if it wrote BIOS_RLS.
  void SignalRelease();
  // Told when the code writes BIOS_RLS (the release it signals raises an SMI the firmware sees).
  std::function<void()> onBiosRelease;

 private:
  uint16_t base_;
  size_t releaseSignals_ = 0;
  RegisterFile regs_;
  const RegisterFile::Handle status_ = regs_.HandleOf("PM1_STS");
  const RegisterFile::Handle enable_ = regs_.HandleOf("PM1_EN");
  const RegisterFile::Handle smiEnable_ = regs_.HandleOf("SMI_EN");
};

}  // namespace vboard
