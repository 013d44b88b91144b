// The plug-in's view of its host, ZOLIN.dll: Register receives the three callbacks of every
// registered item, in construction order. Each callback is a plain cdecl function of one
// pointer; the host never sees an object or a slot.
#pragma once

#include "core/item.h"

#if defined(__i386__)
#define HOST_CALLBACK __attribute__((cdecl))
#define PLUGIN_STDCALL __attribute__((stdcall))
#else
#define HOST_CALLBACK
#define PLUGIN_STDCALL
#endif

using GetInfoFn = void(HOST_CALLBACK*)(ItemDescriptor* descriptor);
using GetItemFn = ItemStatus*(HOST_CALLBACK*)(ItemStatus* status);
using SetItemFn = ItemStatus*(HOST_CALLBACK*)(ItemStatus* status);

// Defined by the host. Its result is not used.
extern "C" HOST_CALLBACK void Register(GetInfoFn getInfo, GetItemFn getItem, SetItemFn setItem);

// The callbacks bound to one slot of the item table.
struct SlotCallbacks {
  GetInfoFn getInfo;
  GetItemFn getItem;
  SetItemFn setItem;
};
