/*
 * Turns a format string and its arguments into debug text in one static buffer. FormatTrace walks
 * the format once and sends each character through Emit; numbers pass through EmitNumber first for
 * their padding, and Finish writes the NUL. Buffer, length, pad flag and width are file-wide
 * state, so the returned text holds only until the next call that formats.
 */
#include "core/trace.h"

#include <stdarg.h>

namespace {

char g_traceBuffer[TRACE_BUFFER_SIZE];
const char kNullText[] = "Null";

// The formatter's state, shared by every call like the buffer.
uint32_t g_length;
bool g_zeroPad;
uint32_t g_width;

// Characters past the 127th are dropped; the last byte is kept for the NUL.
void Emit(char c) {
  if (g_length < TRACE_BUFFER_SIZE - 1) {
    g_traceBuffer[g_length] = c;
  }
  // The count stops at 128, one past the last storable place, so it cannot wrap on very long text
  // and tells EmitNumber that the buffer is full.
  if (g_length < TRACE_BUFFER_SIZE) {
    ++g_length;
  }
}

// Zero still counts as one digit; 255 in radix 16 divides once to 15 and gives 2.
uint32_t DigitCount(uint32_t value, uint32_t radix) {
  uint32_t digits = 1;
  while (value >= radix) {
    value /= radix;
    ++digits;
  }
  return digits;
}

// Most significant digit first.
void EmitDigits(uint32_t value, uint32_t radix) {
  if (value >= radix) {
    EmitDigits(value / radix, radix);
  }
  const uint32_t digit = value % radix;
  Emit(static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10)));
}

void EmitNumber(uint32_t value, uint32_t radix) {
  const uint32_t digits = DigitCount(value, radix);
  // Padding past the end of the buffer would be dropped: a width of 4000000000 costs no more
  // than one of 127.
  for (uint32_t fill = digits; fill < g_width && g_length < TRACE_BUFFER_SIZE; ++fill) {
    Emit(g_zeroPad ? '0' : ' ');
  }
  EmitDigits(value, radix);
}

const char* Finish() {
  g_traceBuffer[g_length < TRACE_BUFFER_SIZE ? g_length : TRACE_BUFFER_SIZE - 1] = '\0';
  return g_traceBuffer;
}

}  // namespace

const char* FormatTrace(const char* format, ...) {
  if (format == nullptr) {
    return kNullText;
  }
  va_list args;
  va_start(args, format);
  g_length = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '\n') {
      Emit('\r');
      Emit('\n');
      continue;
    }
    if (*p == '\r') {
      continue;
    }
    if (*p != '%') {
      Emit(*p);
      continue;
    }
    g_zeroPad = false;
    g_width = 0;
    ++p;
    while (*p == '0') {
      g_zeroPad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') {
      g_width = g_width * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    switch (*p) {
      // A format that ends inside a conversion stops here; going on would let the loop's ++p step
      // past the NUL.
      case '\0':
        va_end(args);
        return Finish();
      case 'x':
      case 'X':
        EmitNumber(va_arg(args, uint32_t), 16);
        break;
      case 'u':
        EmitNumber(va_arg(args, uint32_t), 10);
        break;
      case 'd': {
        const auto value = static_cast<int32_t>(va_arg(args, uint32_t));
        uint32_t magnitude = static_cast<uint32_t>(value);
        // The sign goes out ahead of the padding and outside the width: "%04d" of -5 gives
        // "-0005". Negating as unsigned also holds for -2147483648, whose magnitude does not fit
        // an int32_t.
        if (value < 0) {
          Emit('-');
          magnitude = 0u - magnitude;
        }
        EmitNumber(magnitude, 10);
        break;
      }
      case 'c':
        Emit(static_cast<char>(va_arg(args, uint32_t) & 0xFFu));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) {
          text = kNullText;
        }
        while (*text != '\0') {
          Emit(*text++);
        }
        break;
      }
      case '%':
        Emit('%');
        break;
      default:
        break;  // an unknown conversion is dropped and takes no argument
    }
  }
  va_end(args);
  return Finish();
}

void ResetTraceState() {
  for (char& c : g_traceBuffer) {
    c = '\0';
  }
  g_length = 0;
  g_zeroPad = false;
  g_width = 0;
}
