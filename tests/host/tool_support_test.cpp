// What the tools share: shell lines split into words, names that come close, the hint for a
// Windows argument that reads as an option.
#include "host/common/tool_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::string>;

TEST(ToolSupport, SplitLineQuotesAsAShellDoes) {
  // Inside double quotes a backslash escapes a quote or another backslash; inside single quotes
  // and outside quotes it is an ordinary character, so C:\boards\one survives. Quoted and bare
  // pieces that touch form one word, and an empty pair of quotes is still a word. A # opens a
  // comment only where an unquoted word would begin, so a#b stays whole.
  const std::pair<const char*, Words> cases[] = {
      {"", {}},
      {"  get   0x1 \t", {"get", "0x1"}},
      {R"(set "Watch Dog Timer" 5)", {"set", "Watch Dog Timer", "5"}},
      {R"(get 'New CPU Installed')", {"get", "New CPU Installed"}},
      {R"(say "a \"b\" \\c" 'd \e')", {"say", R"(a "b" \c)", R"(d \e)"}},
      {R"(a"b c"d 'e'"f")", {"ab cd", "ef"}},
      {R"(x "" '')", {"x", "", ""}},
      {R"(--board C:\boards\one list)", {"--board", R"(C:\boards\one)", "list"}},
      {"# all of it a comment", {}},
      {"read port 0x80 # the POST code", {"read", "port", "0x80"}},
      {R"(get "#1" a#b)", {"get", "#1", "a#b"}},
  };
  for (const auto& [line, words] : cases) {
    EXPECT_EQ(tools::SplitLine(line), words) << line;
  }
  // In the last line the backslash escapes the second quote, so the string is still open at the
  // end, like the other two.
  for (const char* open : {R"(get "New CPU)", "get 'x", R"(get "a\")"}) {
    EXPECT_THROW(tools::SplitLine(open), tools::CommandLineError) << open;
  }
}

TEST(ToolSupport, ClosestNamesContainTheTextOrAreAFewEditsAway) {
  const Words names = {"CPU Fan", "CPU fan PWM-DC", "Chassis Fan 1", "New CPU Installed",
                       "Watch Dog Timer"};
  EXPECT_THAT(tools::ClosestNames("New CPU", names), ElementsAre("New CPU Installed"));
  // Letter case does not count, and a name that contains the text qualifies however long the rest
  // of it is.
  EXPECT_THAT(tools::ClosestNames("cpu fan", names), ElementsAre("CPU Fan", "CPU fan PWM-DC"));
  // One missing space is one edit once case is set aside; the next check has one missing letter.
  EXPECT_THAT(tools::ClosestNames("Watchdog Timer", names), ElementsAre("Watch Dog Timer"));
  EXPECT_THAT(tools::ClosestNames("Chasis Fan 1", names), ElementsAre("Chassis Fan 1"));
  // The order is by distance, not by place in the list: "CPU Fan" is 4 letters away from "fan",
  // "Chassis Fan 1" is 10 and "CPU fan PWM-DC" 11, so the limit of two drops the list's second
  // name.
  EXPECT_THAT(tools::ClosestNames("fan", names, 2), ElementsAre("CPU Fan", "Chassis Fan 1"))
      << "the nearest of those that contain it, at most two";
  EXPECT_TRUE(tools::ClosestNames("xyzzy", names).empty());
  // The closing advice appears only when nothing comes close; otherwise the suggestion takes its
  // place.
  EXPECT_EQ(tools::NoSuchName("item", "xyzzy", names, "list shows them"),
            "no item is named \"xyzzy\"; list shows them");
  EXPECT_EQ(tools::NoSuchName("item", "New CPU", names, "list shows them"),
            "no item is named \"New CPU\"; the closest: \"New CPU Installed\"");
}

// The Windows builds read "/name" as an option; a path written that way gets a hint, an
// option of the tool's own written the Windows way does not.
TEST(ToolSupport, AWindowsArgumentThatReadsAsAnOptionGetsAHint) {
  CLI::App app{"tool", "tool"};
  // Set explicitly, so that the checks below give the same result on a host where this is off by
  // default.
  app.allow_windows_style_options();
  std::string board;
  std::string capsule;
  app.add_option("--board", board);
  app.add_option("CAPSULE", capsule)->required();
  EXPECT_EQ(tools::WindowsOptionHint(app, "/tmp/cap.bin").value_or(""),
            R"("/tmp/cap.bin" is read as a Windows-style option: write a path as \tmp\cap.bin)");
  EXPECT_FALSE(tools::WindowsOptionHint(app, "/board"));
  EXPECT_FALSE(tools::WindowsOptionHint(app, "/board:x"));
  EXPECT_FALSE(tools::WindowsOptionHint(app, "cap.bin"));
  EXPECT_FALSE(tools::WindowsOptionHint(app, "/"));

  // The pointers refer to the strings' own storage, so the vector is filled completely before they
  // are taken and must outlive the parse.
  std::vector<std::string> argv = {"tool", "/tmp/cap.bin"};
  std::vector<char*> pointers;
  for (std::string& word : argv) {
    pointers.push_back(word.data());
  }
  ::testing::internal::CaptureStderr();
  // The slash makes the parser take the path for an unknown option, so parsing fails and the
  // message goes to the captured standard error.
  const auto done =
      tools::ParseCommandLine(app, static_cast<int>(pointers.size()), pointers.data(), "tool");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(done, tools::kExitParse);
  EXPECT_THAT(err, ::testing::StartsWith("tool: "));
  // Only the beginning and the end of the message are pinned; the middle is the parser library's
  // wording.
  EXPECT_THAT(err, ::testing::EndsWith(" (\"/tmp/cap.bin\" is read as a Windows-style option: "
                                       "write a path as \\tmp\\cap.bin)\n"));

  // Natively nothing reads as a Windows option.
  CLI::App native{"tool", "tool"};
  native.allow_windows_style_options(false);
  EXPECT_FALSE(tools::WindowsOptionHint(native, "/tmp/cap.bin"));
}

}  // namespace
