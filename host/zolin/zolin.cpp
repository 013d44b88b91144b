/*
 * Keeps the callbacks passed to Register in one vector, whose positions are the indexes the other
 * calls take. Zolin_Attach makes the plug-in register, so it comes before the calls by index.
 * Those check the range, then hand the caller's record to the item's callback.
 */
#include "host/zolin/zolin.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/zolin/attach.h"

namespace {

std::vector<SlotCallbacks> g_registered;
std::string g_error;

}  // namespace

namespace zolin {

void SetError(const std::string& text) {
  g_error = text;
}

}  // namespace zolin

extern "C" {

ZOLIN_API HOST_CALLBACK void Register(GetInfoFn getInfo, GetItemFn getItem, SetItemFn setItem) {
  g_registered.push_back(SlotCallbacks{getInfo, getItem, setItem});
}

ZOLIN_API int Zolin_Attach(void) {
  return zolin::AttachPlugin() ? 0 : -1;
}

// Returns the full length even when the copy is cut: a 10-character error in a 4-byte buffer gives
// 3 characters and the terminator, and returns 10.
ZOLIN_API size_t Zolin_Error(char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) {
    const size_t n = g_error.size() < size - 1 ? g_error.size() : size - 1;
    std::memcpy(buffer, g_error.data(), n);
    buffer[n] = '\0';
  }
  return g_error.size();
}

ZOLIN_API void* Zolin_Module(void) {
  return zolin::PluginModule();
}

ZOLIN_API uint32_t Zolin_Count(void) {
  return static_cast<uint32_t>(g_registered.size());
}

ZOLIN_API int Zolin_Describe(uint32_t index, ItemDescriptor* descriptor) {
  if (index >= g_registered.size()) {
    return -1;
  }
  g_registered[index].getInfo(descriptor);
  return 0;
}

ZOLIN_API ItemStatus* Zolin_Get(uint32_t index, ItemStatus* status) {
  if (index >= g_registered.size()) {
    return nullptr;
  }
  return g_registered[index].getItem(status);
}

ZOLIN_API ItemStatus* Zolin_Set(uint32_t index, ItemStatus* status) {
  if (index >= g_registered.size()) {
    return nullptr;
  }
  return g_registered[index].setItem(status);
}

// Indexes start again from 0; the error text and a loaded module stay.
ZOLIN_API void Zolin_Forget(void) {
  g_registered.clear();
}

}  // extern "C"
