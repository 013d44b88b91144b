// The board's five fan headers and the classes of fan group 0x04.
#pragma once

#include <stdint.h>

#include "core/item.h"
#include "platform/gpio.h"
#include "platform/variable.h"

// ---- the fan table ----

// How a fan header's GPIO line is reached.
enum FanGpioKind : uint8_t {
  FAN_GPIO_PCH_PAD = 0,  // a chipset pad
  FAN_GPIO_SIO_PIN = 2,  // a Super I/O pin
  FAN_GPIO_NONE = 3,     // a reference without a pin
};

struct FanGpioRef {
  uint8_t kind;  // FanGpioKind
  GpioPad pad;   // kind FAN_GPIO_PCH_PAD
  uint8_t pin;   // kind FAN_GPIO_SIO_PIN: the pin code
  uint8_t enable;
};

struct FanTableRow {
  const char* name;
  uint8_t bank;          // the hardware-monitor bank of the fan's controller
  uint8_t featureIndex;  // the fan's byte in "VymoFanSetupFeatures"
  FanGpioRef firstModePin;
  FanGpioRef modeSense;
  FanGpioRef secondModePin;
};

constexpr uint32_t FAN_COUNT = 5;
extern const FanTableRow FanTable[FAN_COUNT];  // NOLINT(bugprone-dynamic-static-initializers)

// The row of a fan number, or null for a number beyond the table: such a fan has no bank.
const FanTableRow* FanRow(uint32_t fan);

// Each fan's 28-byte record in "VymoVentixSetupData": its Control byte at 0, its speed
// lower-limit code at 7.
constexpr uint32_t FAN_RECORD_SIZE = 28;
constexpr uint32_t FAN_RECORD_CONTROL = 0;
constexpr uint32_t FAN_RECORD_LOWER_LIMIT = 7;

// ---- drive mode ----

// The drive mode (1 or 2) that the fan's Control byte and the detected DetectMode give, into
// *result; nothing is written for a Control byte other than 0, 1 or 2. False, with nothing
// traced or written, when a read never reached the firmware (the second is then not sent).
bool GetFanModeFromNVRAM(uint32_t featureOffset, uint32_t featureWidth, uint32_t setupOffset,
                         uint32_t setupWidth, uint8_t* result);

// "... fan PWM-DC": the drive mode the firmware settled on for a fan. Read-only.
class C_FAN_MODE_DETECT_ITEM : public C_ITEM {
 public:
  explicit C_FAN_MODE_DETECT_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
};

// ---- low-speed control switches ----

// A chassis fan header's switch between PWM and DC drive at low speed. Reads the sensed drive
// mode (1 PWM, 0 DC); writes [switch, mode] from the buffer.
class C_FAN_LOW_SPEED_SWITCH : public C_ITEM {
 public:
  explicit C_FAN_LOW_SPEED_SWITCH(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  uint8_t switch_ = 0;
  uint8_t mode_ = 0;
};

// ---- temperature sources ----

// Source item ids a fan can follow, and what the hardware monitor calls them.
constexpr ItemId FAN_SOURCE_GPU = 0x0406002C;
constexpr ItemId FAN_SOURCE_GPU_ALIAS = 0x0406002D;
constexpr ItemId FAN_SOURCE_CPU = 0x06030012;
constexpr ItemId FAN_SOURCE_MOTHERBOARD = 0x06030020;
constexpr uint8_t SOURCE_CODE_SOFTWARE = 0x0B;
constexpr uint8_t SOURCE_CODE_CPU = 0x1C;
constexpr uint8_t SOURCE_CODE_MOTHERBOARD = 0x01;
constexpr uint8_t SOURCE_CODE_NONE = 0xFF;
constexpr uint8_t SOURCE_CODE_EMPTY_SLOT = 0x1F;
// The list form of VentixMultiSourceSelection.
constexpr uint32_t SOURCE_LIST_FORM = 0xFFFFFFFF;

uint8_t GetFanSourceCode(ItemId id);
// False when the ACPI global lock could not be taken (nothing was programmed).
bool VentixMultiSourceSelection(uint32_t source, uint32_t fan, uint32_t first, uint32_t second,
                                uint32_t third);

// "SIO Fan Source": feeds software temperatures to fans, [fan, temperature, ...].
class C_SIO_FAN_SOURCE : public C_ITEM {
 public:
  explicit C_SIO_FAN_SOURCE(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void SetItem(ItemStatus* status) override;
};

// "VENTIX Multi Source Switch": a fan's list of one to three temperature sources.
class C_FAN_MULTI_SOURCE_SWITCH : public C_ITEM {
 public:
  explicit C_FAN_MULTI_SOURCE_SWITCH(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
};

// One fan's source list, kept for the multi-source switch (hidden).
class C_FAN_SOURCE_LIST : public C_ITEM {
 public:
  static constexpr uint32_t kEntries = 16;
  explicit C_FAN_SOURCE_LIST(const ItemDescriptor* descriptor);
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;
  void SetSourceCnt(uint32_t n);
  void SetSource(uint32_t i, uint32_t id);
  uint32_t GetSourceCnt();
  uint32_t GetSource(uint32_t i);

 private:
  uint8_t count_ = 0;
  uint32_t sources_[kEntries];
};

// "GPU Temperature": a temperature the host holds here to name as a source.
class C_GPU_TEMPERATURE_ITEM : public C_ITEM {
 public:
  explicit C_GPU_TEMPERATURE_ITEM(const ItemDescriptor* descriptor) : C_ITEM(descriptor) {}
  void GetItem(ItemStatus* status) override;
  void SetItem(ItemStatus* status) override;

 private:
  uint32_t value_ = 0xFFFFFFFF;
};
