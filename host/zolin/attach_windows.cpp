// On Windows the plug-in is MERIDAN32.dll beside the executable; loading it runs its entry
// point, which registers the items with this library.
#include <windows.h>

#include <string>

#include "host/zolin/attach.h"

namespace zolin {
namespace {

HMODULE g_module = nullptr;

}  // namespace

bool AttachPlugin() {
  if (g_module != nullptr) return true;
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string file(path, length);
  const size_t slash = file.find_last_of("\\/");
  file = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "MERIDAN32.dll";
  g_module = LoadLibraryA(file.c_str());
  if (g_module == nullptr) {
    SetError("cannot load " + file + " (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  return true;
}

void* PluginModule() {
  return reinterpret_cast<void*>(g_module);
}

}  // namespace zolin
