#include <cstdio>

#include <nlohmann/json.hpp>
#include "board/board.h"
#include "board/devices/legacy_ports.h"
#include "board/installers.h"

namespace vboard {

std::string CmosRam::Summary() const {
  char text[64];
  std::snprintf(text, sizeof text, "index 0x%02X, 0x6E=0x%02X 0x78=0x%02X", Index(), bytes_[0x6E],
                bytes_[0x78]);
  return text;
}

uint8_t CmosRam::ReadData(uint8_t index) {
  if (log_) {
    log_->RecordEvent({"cmos", "read", {{"index", index}, {"value", bytes_[index]}}});
  }
  return bytes_[index];
}

void CmosRam::WriteData(uint8_t index, uint8_t value) {
  bytes_[index] = value;
  if (log_) {
    log_->RecordEvent({"cmos", "write", {{"index", index}, {"value", value}}});
  }
}

std::string PostCodePort::Summary() const {
  char text[48];
  std::snprintf(text, sizeof text, "code 0x%02X, %zu written", current_, history_.size());
  return text;
}

uint32_t PostCodePort::ReadPort(uint16_t /*port*/, unsigned /*size*/) {
  return current_;
}

void PostCodePort::WritePort(uint16_t /*port*/, uint32_t value, unsigned /*size*/) {
  current_ = static_cast<uint8_t>(value);
  history_.push_back(current_);
  if (log_) {
    log_->RecordEvent({"post", "code", {{"value", current_}}});
  }
}

void InstallLegacyPorts(Board& board) {
  const Profile& p = board.GetProfile();
  auto cmos = std::make_unique<CmosRam>(&board.Log());
  if (const nlohmann::json* bytes = p.Node("/legacy/cmos")) {
    if (!bytes->is_object()) {
      p.Fail("/legacy/cmos", "expected an object of CMOS index: value");
    }
    for (const auto& [index, value] : bytes->items()) {
      const std::string where = "/legacy/cmos/" + index;
      const uint64_t i = p.Number(nlohmann::json(index), where);
      const uint64_t v = p.Number(value, where);
      if (i > CmosRam::kIndexMask || v > 0xFF) {
        p.Fail(where, "CMOS index or value out of range");
      }
      cmos->Set(static_cast<uint8_t>(i), static_cast<uint8_t>(v));
    }
  }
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
