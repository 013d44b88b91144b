#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/trace.h"

namespace {

// FormatTrace with up to three 32-bit arguments; unused ones are still passed, which a format
// that does not ask for them must ignore.
struct TraceCase {
  const char* format;
  uint32_t a, b, c;
  const char* expected;
};

const TraceCase kCases[] = {
    {"%08X", 0x600A0, 0, 0, "000600A0"},
    {"%08X", 0, 0, 0, "00000000"},
    {"%X", 0, 0, 0, "0"},
    {"%x", 0x1F, 0, 0, "1F"},
    {"%x|%X", 0xabcdef, 0xFFFFFFFF, 0, "ABCDEF|FFFFFFFF"},
    {"%d", static_cast<uint32_t>(-12), 0, 0, "-12"},
    {"%d", 0x80000000u, 0, 0, "-2147483648"},
    {"%u", 0xFFFFFFFF, 0, 0, "4294967295"},
    {"%5d", 42, 0, 0, "   42"},
    {"%05d", static_cast<uint32_t>(-42), 0, 0, "-00042"},
    {"%2x", 0x12345, 0, 0, "12345"},
    {"%010u", 7, 0, 0, "0000000007"},
    {"to initialize item %08X\n", 0x030D0012, 0, 0, "to initialize item 030D0012\r\n"},
    {"a\r\nb\rc", 0, 0, 0, "a\r\nbc"},
    {"100%%", 0, 0, 0, "100%"},
    {"ends with %", 5, 0, 0, "ends with "},
    {"ends with %08", 5, 0, 0, "ends with "},
    {"%q%d", 9, 0, 0, "9"},
    {"%c%c%c", 'O', 'K', 0x121, "OK!"},
    {"%d,%u,%x", 1, 2, 3, "1,2,3"},
    {"no conversions", 0, 0, 0, "no conversions"},
    {"", 0, 0, 0, ""},
};

TEST(FormatTraceTest, FormatsAsTheTableSays) {
  for (const TraceCase& c : kCases) {
    EXPECT_EQ(std::string(FormatTrace(c.format, c.a, c.b, c.c)), c.expected)
        << "format \"" << c.format << "\"";
  }
}

TEST(FormatTraceTest, StringArgumentsAndTheLongestTraceOfTheProgram) {
  const char* text =
      FormatTrace("%s::%s error!!! error code:0x%x \n", "C_GROUP3_CPU_INTERNAL_VOLTAGE",
                  "GetInternalVoltage", 0x80000012u);
  EXPECT_STREQ(text,
               "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error "
               "code:0x80000012 \r\n");
}

TEST(FormatTraceTest, NullFormatGivesNullAndLeavesTheBufferWorking) {
  const char* first = FormatTrace("%x", 0xAB);
  EXPECT_STREQ(FormatTrace(nullptr), "Null");
  EXPECT_STREQ(first, "AB") << "a null format leaves the buffer alone";
  EXPECT_STREQ(FormatTrace("%d", 3), "3");
}

TEST(FormatTraceTest, OverlongTextIsCutAfter127Characters) {
  const std::string longText(300, 'x');
  const char* text = FormatTrace("%s%s", longText.c_str(), "tail");
  EXPECT_EQ(std::strlen(text), TRACE_BUFFER_SIZE - 1);
  EXPECT_EQ(std::string(text), longText.substr(0, TRACE_BUFFER_SIZE - 1));

  // Line ends and padding that run over the end are cut the same way.
  const char* padded = FormatTrace("%0200d\n", 1);
  EXPECT_EQ(std::string(padded), std::string(TRACE_BUFFER_SIZE - 1, '0'));
  EXPECT_STREQ(FormatTrace("short %u\n", 5), "short 5\r\n") << "the next call starts over";

  // A width far beyond the buffer pads only as far as the buffer goes.
  EXPECT_EQ(std::string(FormatTrace("%4000000000d", 1)), std::string(TRACE_BUFFER_SIZE - 1, ' '));
}

}  // namespace
