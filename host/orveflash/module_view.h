// The update module as the flashing tool reaches it: its four functions and its build data.
// Natively the module is linked into the tool (module_native.cpp); on Windows the tool loads
// ORVEFLASH32.dll or ORVEFLASH64.dll, matching its own width, from its own folder
// (module_windows.cpp). CMake picks one of the two.
#pragma once

#include <stdint.h>

#include <string>

namespace orveflash_tool {

struct FlashModule {
  uint32_t (*checkImage)(uint8_t* image, uintptr_t callback, uint32_t flags) = nullptr;
  uint32_t (*updateFirmware)(uint8_t* image, uintptr_t callback, uint32_t flags) = nullptr;
  uint32_t (*getImage)(uint8_t* buffer, uint32_t* length) = nullptr;
  uint32_t (*swVersion)() = nullptr;

  const char* mb = nullptr;            // char[20]
  const char* customer = nullptr;      // char[8]
  const char* majorVersion = nullptr;  // char[4]
  const char* minorVersion = nullptr;  // char[4]
  const char* date = nullptr;          // char[12]
  const uint32_t* flashSize = nullptr;
  uint32_t* callerId = nullptr;
  const char* modelString = nullptr;  // char[20]
  const uint32_t* systemflag = nullptr;
  const uint32_t* pmbase = nullptr;
  const uint32_t* aS5Pkg = nullptr;
  const uint32_t* logo = nullptr;
  const uint32_t* product = nullptr;
  const uint32_t* bootBlockVersion = nullptr;
  const uint32_t* hardwareCompatibleVersion = nullptr;
  const int32_t* blockCount = nullptr;
  const char* message = nullptr;  // char[128]
};

// Fills `module`; false with the reason in `error` when the module cannot be reached.
bool LoadFlashModule(FlashModule& module, std::string& error);

// Whether standard error is a terminal (the progress bar is drawn there).
bool StderrIsTerminal();

}  // namespace orveflash_tool
