// Debug text: every trace is OutputDebugStringA(FormatTrace(format, ...)).
#pragma once

#include <stdint.h>

#include "platform/driver.h"

constexpr uint32_t TRACE_BUFFER_SIZE = 128;

// A small printf-like formatter over one static 128-byte buffer (not reentrant): "\n" becomes
// CR LF, "\r" is dropped, conversions %x %X %d %u %c %s %% with an optional "0" flag and a
// width; every argument is one 32-bit value (or a string's address). Returns the buffer, or
// the static text "Null" for a null format. Output beyond 127 characters is dropped: the text
// is cut after its 127th character and still NUL-terminated.
const char* FormatTrace(const char* format, ...);

// The buffer and the formatter's state back to their load state (core/plugin_state.h).
void ResetTraceState();

// OutputDebugStringA of the formatted text.
#define TRACE(...) OutputDebugStringA(FormatTrace(__VA_ARGS__))
