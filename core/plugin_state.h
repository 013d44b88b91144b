// Everything the plug-in keeps in globals goes back to its load state through one call.
//
// A library is loaded once per process, so the plug-in itself never resets anything; tests and
// benchmarks attach many times in one process and call ResetPluginState() before each attach.
// Every subsystem that defines a global puts it back in its own reset function below, next to
// the global's definition; a new global is added to its subsystem's function where it is
// defined.
#pragma once

// The pool (count and bytes), the item table, the build record, the trace buffer and every
// subsystem's globals, in this order.
void ResetPluginState();

// One per subsystem, each defined where that subsystem's globals live.
void ResetPlatformState();      // platform/: ACPI caches incl. the FADT copy, variable mailbox
                                // and its request block, SMBus base, ...
void ResetOverclockingState();  // items/overclocking/
void ResetFanState();           // items/fan/
void ResetHwmonState();         // items/hwmon/
void ResetPowerState();         // items/power/
void ResetBootState();          // items/boot/
