// Natively the plug-in is linked in: attaching is the loader's call of its entry point.
#include "core/plugin.h"
#include "host/zolin/attach.h"

namespace zolin {

bool AttachPlugin() {
  PluginEntry(nullptr, PLUGIN_PROCESS_ATTACH, nullptr);
  return true;
}

void* PluginModule() {
  return nullptr;
}

}  // namespace zolin
