// meridan for people: items named by their name, values decoded, hidden fields placed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/tool_run.h"

namespace {

using ::testing::HasSubstr;

class MeridanReadableTest : public ::testing::Test {
 protected:
  // The running test's name is part of the directory name, so two tests of this fixture do not
  // work in the same scratch directory.
  MeridanReadableTest()
      : scratch_(std::string("meridan_readable_test_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  tool_run::ToolRun Meridan(const std::string& args) {
    return tool_run::Run(MERIDAN_TOOL, args, "", scratch_.Path());
  }
  tool_run::ScratchDirectory scratch_;
};

TEST_F(MeridanReadableTest, ItemsAreNamedByIdOrByTheirExactName) {
  const tool_run::ToolRun byName = Meridan("get 'New CPU Installed'");
  ASSERT_EQ(byName.exitCode, 0) << byName.err;
  // The whole output is compared with that of a get by id, so the name may change how the item is
  // found but nothing in the answer.
  EXPECT_EQ(byName.out, Meridan("get 0x00070005").out);
  EXPECT_THAT(byName.out, HasSubstr("0x00070005 status 0x00000001 DONE value 0"));

  const tool_run::ToolRun set = Meridan("set 'New CPU Installed' 1 --json");
  EXPECT_THAT(set.out, HasSubstr("\"id\":\"0x00070005\""));

  // A name matches exactly; one that matches no item gets the names that come closest.
  const std::pair<std::string, std::string> unknown[] = {
      {"'New CPU installed'",
       "meridan: no item is named \"New CPU installed\"; the closest: \"New CPU Installed\"\n"},
      {"'cpu fan'", "meridan: no item is named \"cpu fan\"; the closest: \"CPU Fan\""},
      {"'Watchdog Timer'",
       "meridan: no item is named \"Watchdog Timer\"; the closest: \"Watch Dog Timer\"\n"},
      {"xyzzy", "meridan: no item is named \"xyzzy\"; list shows every item's name\n"},
      {"0x6000G", "meridan: malformed item id \"0x6000G\"\n"},
  };
  // StartsWith checks the beginning of stderr. Messages that end in a newline pin the whole line,
  // so exactly one suggestion is allowed there; the one for "cpu fan" stops after "CPU Fan" and
  // leaves room for further names.
  for (const auto& [name, message] : unknown) {
    const tool_run::ToolRun run = Meridan("get " + name);
    EXPECT_EQ(run.exitCode, 1) << name;
    EXPECT_THAT(run.err, ::testing::StartsWith(message)) << name;
  }
  // The name of an item the host does not see says how to reach it.
  const tool_run::ToolRun internal = Meridan("get 'Set Turbo Profile'");
  // The same name fails with exit code 1 here and succeeds with --internal below, so the name is
  // known in both runs and only the access differs.
  EXPECT_EQ(internal.exitCode, 1);
  EXPECT_THAT(internal.err, HasSubstr("is internal, not registered (use --internal)"));
  EXPECT_EQ(Meridan("get 'Set Turbo Profile' --internal").exitCode, 0);
}

TEST_F(MeridanReadableTest, ListIsATableByChainAndInternalPlacesTheHiddenFields) {
  const tool_run::ToolRun list = Meridan("list");
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The text list must open with a group heading, with no banner or column titles before it.
  EXPECT_THAT(list.out, ::testing::StartsWith("== group 0x00: general ==\n"));
  EXPECT_THAT(list.out, HasSubstr("0x00070005 switch       \"New CPU Installed\""));
  EXPECT_THAT(list.out, HasSubstr("== group 0x03: overclocking ==\n"));

  const tool_run::ToolRun internal = Meridan("list --internal");
  ASSERT_EQ(internal.exitCode, 0) << internal.err;
  // A hidden item has no name to show, so a dash stands in the name column. The variable and byte
  // offset checked next tell where its value is kept.
  EXPECT_THAT(internal.out, HasSubstr("0x0300FF20 hidden       -"));
  EXPECT_THAT(internal.out, HasSubstr("VARSTORE_OCMR_SETTINGS_AP_DATA_NAME byte 0\n"));
  EXPECT_THAT(internal.out, HasSubstr("0x03FF0001 hidden       -"));
  EXPECT_THAT(internal.out, HasSubstr("VARSTORE_OCMR_SETTINGS_NAME byte 53\n"));
}

TEST_F(MeridanReadableTest, VersionAnswersAndExits) {
  const tool_run::ToolRun run = Meridan("--version");
  EXPECT_EQ(run.exitCode, 0);
  // Only the program name is pinned, so a new version number does not break the test.
  EXPECT_THAT(run.out, ::testing::StartsWith("meridan "));
  EXPECT_EQ(run.err, "");
}

}  // namespace
