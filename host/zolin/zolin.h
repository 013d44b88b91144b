// The stand-in host library (ZOLIN.dll on Windows, a static library natively): receives the
// plug-in's registrations and gives the tools a small C API over them. Calls go through the
// registered callbacks exactly as a host makes them; the host presets nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/host.h"
#include "core/item.h"

// ZOLIN.dll exports these (and Register) by its .def file; plain cdecl functions.
#define ZOLIN_API

extern "C" {

// Attaches the plug-in: natively its entry point is called with process attach; on Windows
// MERIDAN32.dll is loaded from the executable's folder. Returns 0, or -1 with the reason in
// Zolin_Error.
ZOLIN_API int Zolin_Attach(void);
ZOLIN_API size_t Zolin_Error(char* buffer, size_t size);
// The loaded plug-in module (its base address on Windows), null natively.
ZOLIN_API void* Zolin_Module(void);

// Registered items, in registration order.
ZOLIN_API uint32_t Zolin_Count(void);
// 0 when index names a registered item, -1 otherwise.
ZOLIN_API int Zolin_Describe(uint32_t index, ItemDescriptor* descriptor);
// The record the item's callback returned, or null for an index beyond the registrations.
ZOLIN_API ItemStatus* Zolin_Get(uint32_t index, ItemStatus* status);
ZOLIN_API ItemStatus* Zolin_Set(uint32_t index, ItemStatus* status);

// Forgets every registration (tests attach many times in one process).
ZOLIN_API void Zolin_Forget(void);

}  // extern "C"
