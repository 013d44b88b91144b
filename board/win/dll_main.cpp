// TREL.dll's entry routine (called by the run-time library's start-up once the board's static
// objects exist).
#include <windows.h>

#include "board/win/kernel32_redirect.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    vboard::win::StartKernel32Redirection(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary: the notification must not outlive the code it calls. At process
    // exit (reserved set) nothing is loaded any more.
    vboard::win::StopKernel32Redirection();
  }
  return TRUE;
}
