// The library's entry point and its three exports.
#pragma once

#include <stdint.h>

#include "core/host.h"

constexpr uint32_t PLUGIN_PROCESS_ATTACH = 1;

// Called by the loader. Process attach runs the twelve group chains; every reason returns 1.
extern "C" PLUGIN_STDCALL int PluginEntry(void* module, uint32_t reason, void* reserved);

// Exported as main, mainA and mainW: four 32-bit arguments removed by the callee, no effect.
extern "C" PLUGIN_STDCALL uint32_t PluginMain(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
extern "C" PLUGIN_STDCALL uint32_t PluginMainA(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
extern "C" PLUGIN_STDCALL uint32_t PluginMainW(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
