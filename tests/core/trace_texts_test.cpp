// The texts the plug-in traces are fixed: debugging tools and people read them, so a changed
// space or a lost line end is a fault. This test reads the system's sources, finds every format
// handed to TRACE or FormatTrace, and holds it against the table of known texts below; it also
// finds each known text of a source file that exists in a trace of the sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The known texts, by the file that traces them (paths from the source root). A file that is not
// in the tree yet has its texts left out of the reverse check.
struct FileTexts {
  const char* path;
  std::vector<std::string> texts;
};

// Long texts are split over adjacent literals.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
const FileTexts kKnownTexts[] = {
    {"core/registry.cpp",
     {"to initialize item %08X\n", "register internal item %08X\n", "register item %08X\n",
      "item %08X did not answer\n"}},
    {"platform/gpio.cpp",
     {"OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n",
      "Pin Number over 7 or Pin Group over 9.\n", "OemLib::ReadSioGpioLevel, Pin = %d.\n",
      "PchGpioPadToMmioAddress, GpioPad = 0x%x, Pid = 0x%x, Offset = 0x%x.\n"}},
    {"platform/igd.cpp", {"Reg50 = 0x%x.\n", "Reg54 = 0x%x.\n", "IGD Present = 0x%x.\n"}},
    {"items/overclocking/internal_voltage.cpp",
     {"C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\n",
      "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n",
      "CurrentVfItem.VfSettings.VoltageTargetMode  = 0x%X\n",
      "CurrentVfItem.VfSettings.VoltageTarget  = 0x%X\n",
      "CurrentVfItem.VfSettings.MaxOcRatio  = 0x%X\n",
      "CurrentVfItem.VfSettings.VoltageOffset  = 0x%X\n",
      "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x%08X\n",
      "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\n",
      "GetFivrConfig error!!! error code:0x%x \n", "SetFivrConfig error!!! error code:0x%x \n",
      "*ptr  : 0x%X, *(ptr + 1)  : 0x%X\n",
      "*ptr  : 0x%X, *(ptr + 1) : 0x%X\n",  // the system agent's: one blank less
      "VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", "VfItem.VfSettings.VoltageTarget  = 0x%X\n",
      "VfItem.VfSettings.MaxOcRatio  = 0x%X\n", "VfItem.VfSettings.VoltageOffset  = 0x%X\n",
      "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x%x \n",
      "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x%08X\n"}},
    {"items/overclocking/core_ratio.cpp",
     {"C_TURBO_RATIO_ITEM::GetItem  = 0x%X, ItemStatus.value = 0x%X\n",
      "C_TURBO_RATIO_ITEM::GetItem  = 0x%X\n",
      "C_TURBO_RATIO_ITEM::SetItem 0x%X, pStatus->value = 0x%X, pStatus->operation = 0x%X\n",
      "C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0x%X, SwPatchFlag = 0x%X\n",
      "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
      "error code:0x%x \n",
      "VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", "VfItem.VfSettings.VoltageTarget  = 0x%X\n",
      "VfItem.VfSettings.MaxOcRatio  = 0x%X\n", "VfItem.VfSettings.VoltageOffset  = 0x%X\n",
      "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
      "error code:0x%x \n"}},
    {"items/overclocking/domain_ratio.cpp",
     {"C_RING_RATIO_ITEM::Constructor Start...\n", "C_RING_RATIO_ITEM::Constructor End...\n",
      "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! "
      "error code:0x%x \n",
      "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
      "error code:0x%x \n",
      "GT_RATIO_ITEM::Constructor Start...\n", "GT_RATIO_ITEM::Constructor End...\n",
      "[GT_RATIO_ITEM::GetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error "
      "code:0x%x \n",
      "[GT_RATIO_ITEM::GetItem]pStatus->value = %d \n",
      "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error "
      "code:0x%x \n",
      "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error "
      "code:0x%x \n",
      "[GT_RATIO_ITEM::SetItem]pStatus->value = %X \n", "C_AVX_OFFSET_ITEM::GetItem\n",
      "C_AVX_OFFSET_ITEM::SetItem\n"}},
    {"items/overclocking/board_voltage.cpp",
     {"quil90+ _smb_mod_cmd1  : 0x%x, _smb_mod_cmd2  : 0x%x\n",
      "quil91+ ModeValue1  : 0x%x, ModeValue2  : 0x%x, dID  : 0x%x\n",
      "quilD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n",
      "quilD1+ dOutValue  : 0x%x\n", "quilD2+ dOutValue  : 0x%x\n",
      "quilC0+ dCurrentIndex  : 0x%x\n", "quilC1+ nVolIndex  : 0x%x\n",
      "quilC2+ nVolIndex  : 0x%x\n", "quilC3+ nVolIndex  : 0x%x\n", "quilC4+ nVolIndex  : 0x%x\n",
      "C_MISC_VOLTAGE::GetItem Start...\n", "C_MISC_VOLTAGE::GetItem: pStatus->value = 0x%x\n",
      "C_MISC_VOLTAGE::SetItem Start...\n", "C_MISC_VOLTAGE::SetItem nVolIndex = %x\n",
      "C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK"}},  // the one text without a line end
    {"items/overclocking/loadline.cpp", {"IGD_OR_OGD = %d \n"}},
    {"items/fan/fan_mode.cpp",
     {"Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n",
      "Group04 Auto detect - GetItem 0x%x.\n"}},
    {"items/fan/low_speed.cpp",
     {"Group04 EQ mode - GetItem 0x%x, ",  // the mode trace ends the line
      "Mode %d (PWM=1, DC=0).\n", "Group04 EQ mode - SetItem 0x%x.\n", "DC Mode\n", "PWM MODE\n"}},
    {"items/fan/sources.cpp",
     {"SetSourceCnt = %08X:\t", "SetSource = %08X:\t",
      "GetSourceCnt  = %08X:\t",  // two blanks
      "GetSource = %08X:\t", "SW Call SetItem 0x04060022.\n",
      "Error: Wrong input buffer size = %d.\n", "Fan %d Bank = 0x%x, Temperature = %d.\n",
      "Warning: Skip Fan %d Bank = 0x%x (CPU Fan).\n", "Error: Wrong Fan %d Bank = 0x%x.\n",
      "Group04 MultiSource Switch - GetItem 0x%x.\n", "bSourceCnt = %08X.\n",
      "Group04 MultiSource Switch - SetItem 0x%x.\n", "bSourceCnt = %08X:\n",
      "VentixMultiSourceSelection, FanId = %x, Source = %x \n"}},
    {"items/power/power_items.cpp",
     {"C_TURBO_PROFILE::C_TURBO_PROFILE\n", "C_TURBO_PROFILE::GetItem\n",
      "C_TURBO_PROFILE::SetItem\n", "apply TURBO_PROFILE_SETTINGS Done\n",
      "C_POWER_SAVE_C_STATE get =0x%X\n", "C_POWER_SAVE_C_STATE set =%d\n"}},
    {"items/power/package_power.cpp",
     {"PowerUnit1:%d\n",
      "PowerUnit2:%d\n",
      "PowerLimitInteger1:%d\n",
      "PowerLimitInteger2:%d\n",
      "PowerLimitInteger3:%d\n",
      "PowerLimitInteger4:%d\n",
      "CtdpPowerLimit1:%d\n",
      "CtdpPowerLimit2:%d\n",
      "CpuGeneration:%d\n",
      "NumberOfSupportedCores:%d\n",
      "NumberOfSupportedAtomCores:%d\n",
      "GetCtdpOptimizeValue:%d\n",
      "PowerSavingMode:%d\n",
      "Get item PL2[W]:%d\n",
      "PP1[W]:%d\n",
      "PP2[W]:%d\n",
      "PrevData:%d\n",
      "PrevCount:%d\n",
      "Data:%d\n",
      "TickCount:%d\n",
      "DelayTime:%d\n",
      "EnergyInterval:%d\n",
      "MsrValue1:%d\n",
      "MsrValue2:%d\n",
      "PowerUnit:%d\n",
      "EnergyInterval2:%d\n",
      "EnergyInterval3:%d\n",
      "Get item PPT Value[W]:%d\n"}},
};
// NOLINTEND(bugprone-suspicious-missing-comma)

// The folders of the system's code, and the formatter itself, whose own format is a parameter.
const char* const kSourceFolders[] = {"core", "platform", "items", "flash"};
const char* const kFormatterFiles[] = {"core/trace.h", "core/trace.cpp"};

// One call of TRACE or FormatTrace: where it is and the texts its format can be (a format
// chosen by ?: has one text per branch). No text means the format is not a literal.
struct TraceCall {
  std::string where;
  std::vector<std::string> texts;
};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The source with comments blanked out (line breaks kept), string and character literals left
// as they are.
std::string WithoutComments(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {
      const char quote = s[i];
      for (++i; i < s.size() && s[i] != quote; ++i) {
        if (s[i] == '\\') {
          ++i;
        }
      }
    } else if (s.compare(i, 2, "//") == 0) {
      for (; i < s.size() && s[i] != '\n'; ++i) {
        out[i] = ' ';
      }
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? s.size() : end + 2;
      for (; i < stop; ++i) {
        if (s[i] != '\n') {
          out[i] = ' ';
        }
      }
      --i;
    }
  }
  return out;
}

// A string literal starting at s[i] (the opening quote), its escapes decoded; i ends past it.
std::string ReadLiteral(const std::string& s, size_t& i) {
  std::string text;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      text += s[i];
      continue;
    }
    switch (s[++i]) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        text += s[i];
        break;
    }
  }
  ++i;
  return text;
}

// The texts of the first argument of a call whose '(' is at s[open].
std::vector<std::string> FormatTexts(const std::string& s, size_t open) {
  std::vector<std::string> texts;
  int depth = 0;
  bool inLiteral = false;  // a run of adjacent literals is one text
  for (size_t i = open + 1; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      std::string part = ReadLiteral(s, i);
      if (inLiteral) {
        texts.back() += part;
      } else {
        texts.push_back(part);
        inLiteral = true;
      }
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    inLiteral = false;
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth-- == 0) {
        break;
      }
    } else if (c == ',' && depth == 0) {
      break;
    }
    ++i;
  }
  return texts;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<TraceCall> TraceCallsIn(const fs::path& root, const std::string& relative) {
  const std::string s = WithoutComments(ReadFile(root / relative));
  std::vector<TraceCall> calls;
  for (const std::string name : {"TRACE", "FormatTrace"}) {
    for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
      if ((at > 0 && IsIdentifierChar(s[at - 1])) || IsIdentifierChar(s[at + name.size()])) {
        continue;
      }
      size_t open = at + name.size();
      while (open < s.size() && (s[open] == ' ' || s[open] == '\n')) {
        ++open;
      }
      if (open >= s.size() || s[open] != '(') {
        continue;
      }
      const auto line = 1 + std::count(s.begin(), s.begin() + static_cast<long>(at), '\n');
      calls.push_back({relative + ":" + std::to_string(line), FormatTexts(s, open)});
    }
  }
  return calls;
}

std::vector<TraceCall> AllTraceCalls(const fs::path& root) {
  std::vector<TraceCall> calls;
  for (const char* folder : kSourceFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) {
        continue;
      }
      const std::string relative = fs::relative(path, root).generic_string();
      if (std::find(std::begin(kFormatterFiles), std::end(kFormatterFiles), relative) !=
          std::end(kFormatterFiles)) {
        continue;
      }
      for (TraceCall& call : TraceCallsIn(root, relative)) {
        calls.push_back(std::move(call));
      }
    }
  }
  return calls;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text) {
    shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  }
  return "\"" + shown + "\"";
}

class TraceTexts : public testing::Test {
 protected:
  const fs::path root_{SOURCE_ROOT};
  const std::vector<TraceCall> calls_ = AllTraceCalls(root_);
};

TEST_F(TraceTexts, TheScanFindsTheCallsOfEachKind) {
  // A scan that finds nothing would pass every check below: the registration traces and a
  // format chosen by ?: must be among what it finds.
  bool registration = false;
  for (const TraceCall& call : calls_) {
    for (const std::string& text : call.texts) {
      registration |= text == "register item %08X\n";
    }
  }
  EXPECT_TRUE(registration);
  EXPECT_EQ(FormatTexts(R"(("a"
 "b", x))",
                        0),
            (std::vector<std::string>{"ab"}));
  EXPECT_EQ(FormatTexts(R"((f(1, 2) ? "a\n" : "b\t", v))", 0),
            (std::vector<std::string>{"a\n", "b\t"}));
}

TEST_F(TraceTexts, EveryTracedFormatIsAKnownText) {
  std::set<std::string> known;
  for (const FileTexts& file : kKnownTexts) {
    known.insert(file.texts.begin(), file.texts.end());
  }
  for (const TraceCall& call : calls_) {
    EXPECT_FALSE(call.texts.empty()) << call.where << ": the format is not a literal";
    for (const std::string& text : call.texts) {
      EXPECT_TRUE(known.count(text)) << call.where << ": " << Shown(text) << " is no known text";
    }
  }
}

TEST_F(TraceTexts, EveryKnownTextOfAPresentFileIsTraced) {
  std::set<std::string> traced;
  for (const TraceCall& call : calls_) {
    traced.insert(call.texts.begin(), call.texts.end());
  }
  for (const FileTexts& file : kKnownTexts) {
    if (!fs::exists(root_ / file.path)) {
      continue;
    }
    for (const std::string& text : file.texts) {
      EXPECT_TRUE(traced.count(text)) << file.path << ": " << Shown(text) << " is never traced";
    }
  }
}

}  // namespace
