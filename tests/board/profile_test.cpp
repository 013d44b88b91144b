#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "board/board.h"

namespace vboard {
namespace {

std::string ErrorOf(const std::string& text) {
  try {
    Profile::Parse(text, "test.json");
  } catch (const ProfileError& e) {
    return e.what();
  }
  return {};
}

TEST(ProfileTest, MalformedProfilesNameTheFileAndThePlace) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\n  \"clock\": {\"start_ms\": 1,,}\n}", "test.json: malformed JSON at line 2, column 27"},
      {"[1, 2]", "test.json: a board profile is a JSON object"},
      {"", "test.json: malformed JSON at line 1, column 1"},
      {"{\"clock\": {\"start_ms\": 1e72229}}",
       "test.json: malformed JSON: number overflow parsing '1e72229'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.text).rfind(c.expected, 0), 0u) << c.text << " gave " << ErrorOf(c.text);
  }
}

TEST(ProfileTest, BadValuesAreRefusedWhereTheBoardReadsThem) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"clock": {"tick_step_ms": "fast"}})",
       "bad.json: /clock/tick_step_ms: \"fast\" is not a number"},
      {R"({"clock": {"tick_step_ms": -1}})", "bad.json: /clock/tick_step_ms: expected a number"},
      {R"({"kernel32": {"GetSystemFirmwareTable": 1}})",
       "bad.json: /kernel32/GetSystemFirmwareTable: expected true or false"},
      {R"({"memory": {"regions": {"x": {"base": "0xFFFFF000", "size": "0x2000"}}}})",
       "bad.json: /memory/regions/x: region outside 4 GB"},
      // Maps keyed by numbers: one reader names the entry, whichever family reads it.
      {R"({"legacy": {"cmos": {"0x80": 1}}})",
       "bad.json: /legacy/cmos/0x80: CMOS index or value out of range"},
      {R"({"legacy": {"cmos": {"ten": 1}}})",
       "bad.json: /legacy/cmos/ten: \"ten\" is not a number"},
      {R"({"smbus": {"regulator": {"registers": {"0x14": "0x100"}}}})",
       "bad.json: /smbus/regulator/registers/0x14: a command and a byte value"},
      {R"({"processor": {"msr": {"0x100000000": 1}}})",
       "bad.json: /processor/msr/0x100000000: the value does not fit in 32 bits"},
      // What a model cannot lay out is named against the profile by the installers.
      {R"({"acpi": {"facs": {"address": "0x10000000"}}})",
       "bad.json: /acpi/facs/address: 0x10000000 is not in board RAM"},
      {R"({"acpi": {"dsdt": {"address": "0x7E000200"}}})",
       "bad.json: /acpi: the FACP table at 0x7E000200 (276 bytes) runs into the DSDT table"},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      Board board(Profile::Parse(c.text, "bad.json"));
    } catch (const ProfileError& e) {
      message = e.what();
    }
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.text << " gave: " << message;
  }
}

TEST(ProfileTest, MissingKeysTakeTheDefaultsAndNullRemovesAnEntry) {
  Profile p = Profile::Parse(
      R"({"clock": {"start_ms": "0x10"}, "memory": {"regions": {"low": null}}})", "partial.json");
  EXPECT_EQ(p.U64("/clock/start_ms", 0), 0x10u);
  EXPECT_EQ(p.U32("/clock/tick_step_ms", 99), 1u) << "from the default profile";
  EXPECT_FALSE(p.Has("/memory/regions/low"));
  EXPECT_TRUE(p.Has("/memory/regions/firmware"));
}

TEST(ProfileTest, BoardDirectoryIsCreatedFromTheDefaultProfile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vboard-dir-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto board = Board::Open(dir.string());
    EXPECT_TRUE(std::filesystem::exists(dir / "board.json"));
    board->Persist();
  }
  // People may edit board.json; the next open takes their change.
  {
    std::ofstream out(dir / "board.json");
    out << R"({"clock": {"start_ms": 5000}})";
  }
  auto board = Board::Open(dir.string());
  EXPECT_EQ(board->Clock().Now(), 5000u);
  std::filesystem::remove_all(dir);

  EXPECT_THROW(Board::Open((dir / "missing.json").string()), ProfileError);
}

}  // namespace
}  // namespace vboard
