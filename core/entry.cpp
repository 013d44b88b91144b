/*
 * Builds and registers the items on process attach by running each group chain in table order; the
 * other exports ignore their arguments and return 0.
 */
#include "core/plugin.h"
#include "core/registry.h"

namespace {

// The order in which the loader's process attach builds the groups.
constexpr GroupChainFn kGroupChains[] = {
    GeneralChain, OverclockingChain, FanChain,  EmptyChain,    HwmonChain,    OcProfileChain,
    PowerChain,   LoadLineChain,     BootChain, WatchdogChain, LightingChain, EmptyChain,
};

}  // namespace

extern "C" PLUGIN_STDCALL int PluginEntry(void* module, uint32_t reason, void* reserved) {
  (void)module;
  (void)reserved;
  // Other reasons must skip the chains, since another run would take more pool memory and register
  // the items again.
  if (reason == PLUGIN_PROCESS_ATTACH) {
    for (GroupChainFn chain : kGroupChains) {
      RunGroupChain(chain);
    }
  }
  // Returning 0 on process attach would make the loader fail the load.
  return 1;
}

extern "C" PLUGIN_STDCALL uint32_t PluginMain(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  return 0;
}

extern "C" PLUGIN_STDCALL uint32_t PluginMainA(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return PluginMain(a, b, c, d);
}

extern "C" PLUGIN_STDCALL uint32_t PluginMainW(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return PluginMain(a, b, c, d);
}
