// TREL.dll answers the deliverables' kernel32 calls from the virtual board: it rewrites the
// import-address-table entries of OutputDebugStringA, Sleep, GetTickCount, LoadLibraryA and
// GetProcAddress in every DLL that imports the driver functions from TREL.dll (or registers
// items with ZOLIN.dll), so that debug text reaches the board's sink, time is board time and the
// firmware table function is the board's. Executables (the tools, the tests) and every other
// module keep the real kernel32.
#pragma once

#include <windows.h>

namespace vboard::win {

// Redirects the modules loaded so far and registers with the loader for those loaded later
// (the loader's notification comes after a DLL is mapped and its imports are bound, before its
// entry point runs). Called once, from TREL.dll's process attach.
void StartKernel32Redirection(HMODULE self);
void StopKernel32Redirection();

// Redirects one mapped module if it qualifies; returns the number of entries rewritten.
int RedirectModule(HMODULE module);

}  // namespace vboard::win
