// The module loaded from ORVEFLASH32.dll or ORVEFLASH64.dll beside the tool.
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "host/orveflash/module_view.h"

namespace orveflash_tool {

namespace {

// A process can load only a DLL of its own width, so the pointer size settles the name at compile
// time: 8 bytes picks the 64-bit module.
constexpr const char* kModuleName = sizeof(void*) == 8 ? "ORVEFLASH64.dll" : "ORVEFLASH32.dll";

// GetModuleFileNameA returns 0 on failure and the buffer size when the path was cut; both end in
// an empty folder rather than a partial path.
std::string OwnFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n < MAX_PATH ? n : 0);
  const size_t slash = folder.find_last_of("\\/");
  // The separator is kept so that a file name can be appended directly: "C:\tools\orveflash.exe"
  // gives "C:\tools\".
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// T is deduced from the field being filled, so one template serves functions and data; for
// exported data GetProcAddress gives the variable's address.
template <class T>
bool Resolve(HMODULE module, const char* name, T& out, std::string& error) {
  FARPROC address = GetProcAddress(module, name);
  if (!address) {
    error = std::string(kModuleName) + " does not export " + name;
    return false;
  }
  out = reinterpret_cast<T>(reinterpret_cast<void*>(address));
  return true;
}

}  // namespace

// The chain of && stops at the first missing export, so `error` names that one and the fields
// after it are not set. The library stays loaded, since the pointers in `m` lead into it.
bool LoadFlashModule(FlashModule& m, std::string& error) {
  const std::string path = OwnFolder() + kModuleName;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    error = "cannot load " + path;
    return false;
  }
  return Resolve(module, "ULOX_check_bios_image", m.checkImage, error) &&
         Resolve(module, "ULOX_update_bios_firmware", m.updateFirmware, error) &&
         Resolve(module, "ULOX_get_bios_image", m.getImage, error) &&
         Resolve(module, "ULOX_check_bios_sw_version", m.swVersion, error) &&
         Resolve(module, "ULOX_mb", m.mb, error) &&
         Resolve(module, "ULOX_customer", m.customer, error) &&
         Resolve(module, "ULOX_major_version", m.majorVersion, error) &&
         Resolve(module, "ULOX_minor_version", m.minorVersion, error) &&
         Resolve(module, "ULOX_date", m.date, error) &&
         Resolve(module, "ULOX_flash_size", m.flashSize, error) &&
         Resolve(module, "ULOX_caller_id", m.callerId, error) &&
         Resolve(module, "ULOX_Model_String", m.modelString, error) &&
         Resolve(module, "ULOX_systemflag", m.systemflag, error) &&
         Resolve(module, "ULOX_pmbase", m.pmbase, error) &&
         Resolve(module, "ULOX_A_S5_Pkg", m.aS5Pkg, error) &&
         Resolve(module, "ULOX_logo", m.logo, error) &&
         Resolve(module, "ULOX_product", m.product, error) &&
         Resolve(module, "ULOX_boot_block_version", m.bootBlockVersion, error) &&
         Resolve(module, "ULOX_hardware_compatible_version", m.hardwareCompatibleVersion, error) &&
         Resolve(module, "ULOX_block_count", m.blockCount, error) &&
         Resolve(module, "ULOX_message", m.message, error);
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

}  // namespace orveflash_tool
