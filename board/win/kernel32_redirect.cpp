#include "board/win/kernel32_redirect.h"

#include <cstring>

#include "board/kernel32_standins.h"

namespace vboard::win {
namespace {

// What the loader hands to a DLL notification (ntdll's LdrRegisterDllNotification).
struct CountedWideText {
  USHORT length;
  USHORT maximumLength;
  PWSTR buffer;
};
struct DllNotificationData {
  ULONG flags;
  const CountedWideText* fullDllName;
  const CountedWideText* baseDllName;
  PVOID dllBase;
  ULONG sizeOfImage;
};
using DllNotification = VOID(NTAPI*)(ULONG reason, const DllNotificationData* data, PVOID context);
using RegisterDllNotification = LONG(NTAPI*)(ULONG flags, DllNotification notification,
                                             PVOID context, PVOID* cookie);
using UnregisterDllNotification = LONG(NTAPI*)(PVOID cookie);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE process, HMODULE* modules, DWORD bytes,
                                           LPDWORD needed);
constexpr ULONG kDllLoaded = 1;

PVOID g_cookie = nullptr;

// The functions of the driver library proper; a module that imports any of them is a
// deliverable (the tools import only the board control functions).
constexpr const char* kDriverFunctions[] = {
    "GetPortVal",    "SetPortVal",    "MapPhysToLin",       "UnmapPhysicalMemory",
    "TREL_ReadMSR",  "TREL_WriteMSR", "AllocatePhysMemory", "FreePhysMemory",
    "SetPortValReg", "SEG32_CALLBACK"};

bool IsDriverFunction(const char* name) {
  for (const char* f : kDriverFunctions) {
    if (std::strcmp(name, f) == 0) {
      return true;
    }
  }
  return false;
}

template <class T>
T* At(BYTE* base, DWORD rva) {
  return reinterpret_cast<T*>(base + rva);
}

// Calls visit(name, slot) for each import by name of one import descriptor; slot is its entry
// in the import address table. Imports by ordinal have no name to match and are skipped.
template <class Visit>
void ForEachImport(BYTE* base, const IMAGE_IMPORT_DESCRIPTOR& descriptor, Visit visit) {
  if (!descriptor.OriginalFirstThunk || !descriptor.FirstThunk) {
    return;
  }
  auto* lookup = At<IMAGE_THUNK_DATA>(base, descriptor.OriginalFirstThunk);
  auto* slots = At<IMAGE_THUNK_DATA>(base, descriptor.FirstThunk);
  for (size_t i = 0; lookup[i].u1.AddressOfData; ++i) {
    if (IMAGE_SNAP_BY_ORDINAL(lookup[i].u1.Ordinal)) continue;
    auto* byName = At<IMAGE_IMPORT_BY_NAME>(base, static_cast<DWORD>(lookup[i].u1.AddressOfData));
    visit(reinterpret_cast<const char*>(byName->Name), &slots[i].u1.Function);
  }
}

void WriteSlot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
    return;
  }
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

VOID NTAPI OnDllNotification(ULONG reason, const DllNotificationData* data, PVOID /*context*/) {
  if (reason == kDllLoaded && data && data->dllBase) {
    RedirectModule(static_cast<HMODULE>(data->dllBase));
  }
}

}  // namespace

int RedirectModule(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
    return 0;
  }
  const auto* nt = At<IMAGE_NT_HEADERS>(base, static_cast<DWORD>(dos->e_lfanew));
  if (nt->Signature != IMAGE_NT_SIGNATURE || !(nt->FileHeader.Characteristics & IMAGE_FILE_DLL)) {
    return 0;
  }
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) {
    return 0;
  }
  const auto* descriptors = At<IMAGE_IMPORT_DESCRIPTOR>(base, directory.VirtualAddress);

  bool deliverable = false;
  for (const auto* d = descriptors; d->Name; ++d) {
    const char* dll = At<char>(base, d->Name);
    if (kernel32::SameNameIgnoringCase(dll, "TREL.dll")) {
      ForEachImport(base, *d, [&](const char* name, ULONG_PTR*) {
        if (IsDriverFunction(name)) deliverable = true;
      });
    } else if (kernel32::SameNameIgnoringCase(dll, "ZOLIN.dll")) {
      // A DLL that registers items with the host is the settings plug-in, whatever it takes
      // from the driver.
      ForEachImport(base, *d, [&](const char* name, ULONG_PTR*) {
        if (kernel32::SameNameIgnoringCase(name, "Register")) deliverable = true;
      });
    }
  }
  if (!deliverable) {
    return 0;
  }

  int rewritten = 0;
  for (const auto* d = descriptors; d->Name; ++d) {
    if (!kernel32::SameNameIgnoringCase(At<char>(base, d->Name), "kernel32.dll")) continue;
    ForEachImport(base, *d, [&](const char* name, ULONG_PTR* slot) {
      void* standin = kernel32::StandinFor(name);
      if (!standin || *slot == reinterpret_cast<ULONG_PTR>(standin)) return;
      WriteSlot(slot, reinterpret_cast<ULONG_PTR>(standin));
      ++rewritten;
    });
  }
  return rewritten;
}

void StartKernel32Redirection(HMODULE self) {
  // Modules mapped before TREL.dll was attached (a deliverable that imports TREL.dll is
  // attached after it, but may already be mapped).
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto enumModules = reinterpret_cast<EnumProcessModulesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "K32EnumProcessModules")));
  if (enumModules) {
    static HMODULE modules[1024];
    DWORD needed = 0;
    if (enumModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
      const DWORD count = needed / sizeof(HMODULE) < 1024 ? needed / sizeof(HMODULE) : 1024;
      for (DWORD i = 0; i < count; ++i) {
        if (modules[i] != self) {
          RedirectModule(modules[i]);
        }
      }
    }
  }
  // Modules loaded later.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto registerFn = reinterpret_cast<RegisterDllNotification>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
  if (registerFn && !g_cookie) {
    registerFn(0, &OnDllNotification, nullptr, &g_cookie);
  }
}

void StopKernel32Redirection() {
  if (!g_cookie) {
    return;
  }
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto unregisterFn = reinterpret_cast<UnregisterDllNotification>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
  if (unregisterFn) {
    unregisterFn(g_cookie);
  }
  g_cookie = nullptr;
}

}  // namespace vboard::win
