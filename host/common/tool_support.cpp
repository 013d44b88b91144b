/*
 * Gives the command-line tools their shared groundwork: number parsing, line splitting, name
 * suggestions, option parsing and a session around the virtual board. Bad input surfaces as a
 * UsageError or CommandLineError, which ExitCodeOf maps to an exit code, while RunTool turns
 * whatever escapes a tool into a message on stderr. BoardSession keeps separate marks into the
 * board's log for the text and JSON readers, so each gets an entry once. Its log output has to be
 * taken while the board is open, so PrintLog belongs before Close; WriteLogJson then completes the
 * JSON file.
 */
#include "host/common/tool_support.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "board/edit_distance.h"
#include "host/common/board_client.h"

namespace tools {

int ExitCodeOf(const UsageError& error) {
  return dynamic_cast<const CommandLineError*>(&error) != nullptr ? kExitParse : kExitUsage;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The whole text has to be a number: from_chars takes no sign or leading blank for an unsigned
// type, and the end check refuses trailing characters. A value past 64 bits gives nullopt as well.
// A leading zero does not mean octal, so "010" is 10, and a bare "0x" fails because it is read as
// decimal and stops at the x.
std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  int radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

namespace {

[[noreturn]] void Malformed(const std::string& text, const char* what) {
  throw UsageError(std::string("malformed ") + what + " \"" + text + "\"");
}

}  // namespace

uint32_t ParseWord(const std::string& text, const char* what) {
  const auto value = ParseUnsigned(text);
  if (!value || *value > 0xFFFFFFFFull) {
    Malformed(text, what);
  }
  return static_cast<uint32_t>(*value);
}

// Accepts both the signed and the unsigned spelling of a 32-bit word, from -0x80000000 to
// 0xFFFFFFFF. A negative number comes back in two's complement: "-1" gives 0xFFFFFFFF and "-0x10"
// gives 0xFFFFFFF0. A second minus sign is refused by ParseUnsigned.
uint32_t ParseSignedWord(const std::string& text, const char* what) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) {
    digits.remove_prefix(1);
  }
  const auto value = ParseUnsigned(digits);
  if (!value || (!negative && *value > 0xFFFFFFFFull) || (negative && *value > 0x80000000ull)) {
    Malformed(text, what);
  }
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(*value))
                  : static_cast<uint32_t>(*value);
}

std::vector<std::string> SplitLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) {
        words.push_back(word);
        word.clear();
        inWord = false;
      }
      continue;
    }
    // A # starts a comment only where a word would begin, so a#b stays one word.
    if (c == '#' && !inWord) {
      break;
    }
    // Set before the quotes are looked at, so that "" yields an empty word instead of nothing.
    inWord = true;
    if (c != '\'' && c != '"') {
      word += c;
      continue;
    }
    size_t end = i + 1;
    for (; end < line.size() && line[end] != c; ++end) {
      // Inside double quotes a backslash escapes only a quote or another backslash; before other
      // characters it is kept, so "C:\dir" survives as typed. Single quotes have no escapes.
      if (c == '"' && line[end] == '\\' && end + 1 < line.size() &&
          (line[end + 1] == '"' || line[end + 1] == '\\')) {
        ++end;
      }
      word += line[end];
    }
    if (end >= line.size()) {
      throw CommandLineError(std::string("unterminated ") + (c == '"' ? "\"" : "'") + " quote");
    }
    // The loop's own increment steps past the closing quote, and the word stays open: a"b c"d
    // becomes the single word ab cd.
    i = end;
  }
  if (inWord) {
    words.push_back(word);
  }
  return words;
}

namespace {

std::string Folded(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

}  // namespace

std::vector<std::string> ClosestNames(const std::string& text,
                                      const std::vector<std::string>& names, size_t most) {
  const std::string wanted = Folded(text);
  // The number of edits tolerated grows with the text: 2 up to 8 characters, 4 for 12. A name that
  // contains the text is accepted whatever its distance.
  const size_t allowed = std::max<size_t>(2, wanted.size() / 3);
  struct Candidate {
    bool contains;
    size_t distance;
    std::string name;
  };
  std::vector<Candidate> close;
  for (const std::string& name : names) {
    const std::string folded = Folded(name);
    const bool contains = !wanted.empty() && folded.find(wanted) != std::string::npos;
    const size_t distance = vboard::EditDistance(wanted, folded);
    const bool seen = std::any_of(close.begin(), close.end(),
                                  [&name](const Candidate& c) { return c.name == name; });
    if ((contains || distance <= allowed) && !seen) {
      close.push_back({contains, distance, name});
    }
  }
  // Names containing the text come first, then the smaller distance; being stable, the sort leaves
  // ties in the order of the names given.
  std::stable_sort(close.begin(), close.end(), [](const Candidate& a, const Candidate& b) {
    return a.contains != b.contains ? a.contains : a.distance < b.distance;
  });
  std::vector<std::string> best;
  for (size_t i = 0; i < close.size() && i < most; ++i) {
    best.push_back(close[i].name);
  }
  return best;
}

std::string NoSuchName(const char* what, const std::string& text,
                       const std::vector<std::string>& names, const std::string& otherwise) {
  std::string message = std::string("no ") + what + " is named \"" + text + "\"";
  const std::vector<std::string> closest = ClosestNames(text, names);
  if (closest.empty()) {
    return message + "; " + otherwise;
  }
  message += "; the closest: ";
  for (size_t i = 0; i < closest.size(); ++i) {
    message += (i ? ", \"" : "\"") + closest[i] + "\"";
  }
  return message;
}

// CLI11 keeps references to the fields of options, so options must outlive the parse.
void AddBoardOptions(CLI::App& app, BoardOptions& options, bool withTrace) {
  app.add_option("--board", options.board,
                 "Board directory (state persists) or profile file; default board without");
  if (withTrace) {
    app.add_flag("--trace", options.trace, "Copy the plug-in's debug output to stderr");
  }
  app.add_flag("--log", options.log, "Print the board's accesses to stderr after the command");
  app.add_option("--log-json", options.logJson, "Write the board's accesses as JSON to a file");
}

namespace {

// The first word of the command line that is neither an option nor an option's value.
std::optional<std::string> FirstCommandWord(CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] != '-') {
      return word;
    }
    if (word == "--") {
      return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    }
    // In the form --name=value the value is in the same word, so the next word must not be
    // skipped.
    if (word.find('=') != std::string::npos) {
      continue;
    }
    // A flag expects no items, so the word after it may still be the command. An unknown option is
    // treated like a flag.
    const CLI::Option* option = app.get_option_no_throw(word);
    if (option != nullptr && option->get_items_expected_min() > 0) {
      ++i;  // its value
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WindowsOptionHint(const CLI::App& app, const std::string& argument) {
  if (!app.get_allow_windows_style_options() || argument.size() < 2 || argument[0] != '/' ||
      std::isalpha(static_cast<unsigned char>(argument[1])) == 0) {
    return std::nullopt;
  }
  // For "/board:x" the separator is at 6, which leaves the 5 characters of "board". Without a
  // separator the count is huge and substr stops at the end of the argument.
  std::string name = argument.substr(1, argument.find_first_of(":=") - 1);
  if (app.get_option_no_throw(name.size() == 1 ? "-" + name : "--" + name) != nullptr) {
    return std::nullopt;  // a Windows spelling of one of the tool's options
  }
  std::string backslashed = argument;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  return "\"" + argument + "\" is read as a Windows-style option: write a path as " + backslashed;
}

std::string WindowsOptionNote(const CLI::App& app, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (const auto hint = WindowsOptionHint(app, word)) {
      return " (" + *hint + ")";
    }
  }
  return "";
}

// Returns nullopt when parsing succeeded and the tool should go on, otherwise the exit code to
// leave with. The help and version exceptions derive from CLI::ParseError, so their handlers must
// stay ahead of that one.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    const auto word = FirstCommandWord(app, argc, argv);
    // With a filter, get_subcommands returns the defined commands that pass it; without one it
    // would return only those already parsed.
    const auto commands = app.get_subcommands([](CLI::App*) { return true; });
    bool known = false;
    std::string names;
    for (const CLI::App* command : commands) {
      known = known || (word && command->check_name(*word));
      names += (names.empty() ? "" : ", ") + command->get_name();
    }
    const std::string note =
        WindowsOptionNote(app, std::vector<std::string>(argv + 1, argv + argc));
    if (word && !known && !commands.empty()) {
      std::cerr << tool << ": unknown command \"" << *word << "\" (" << names << ")";
    } else {
      std::cerr << tool << ": " << e.what();
    }
    std::cerr << note << "\n";
    return kExitParse;
  }
  return std::nullopt;
}

void BoardSession::Open(const BoardOptions& options, const std::string& client, bool readsLog) {
  // The log file is opened ahead of the board, so an unwritable path fails before the board is
  // touched.
  if (!options.logJson.empty()) {
    logJsonPath_ = options.logJson;
    logJson_ = std::make_unique<std::ofstream>(options.logJson, std::ios::binary | std::ios::trunc);
    if (!*logJson_) {
      logJson_.reset();
      throw UsageError("cannot write the log file \"" + options.logJson + "\"");
    }
  }
  VirtualBoard_SetClient(client.c_str());
  if (VirtualBoard_Open(options.board.c_str()) != 0) {
    throw UsageError("cannot open board: " + BoardError());
  }
  open_ = true;
  log_ = options.log;
  readsLog_ = readsLog;
  // Nobody reads the log: it counts and keeps nothing, however long the command runs.
  const bool read = log_ || logJson_ || readsLog_;
  VirtualBoard_KeepLog(read ? static_cast<size_t>(-1) : 0);
  // Both readers start here, so entries logged while the board was opening are not reported.
  logMark_ = VirtualBoard_LogMark();
  logJsonMark_ = logMark_;
}

std::optional<std::string> BoardSession::Save() {
  if (open_ && VirtualBoard_Save() != 0) {
    return BoardError();
  }
  return std::nullopt;
}

std::optional<std::string> BoardSession::Close() {
  std::optional<std::string> failure;
  if (open_ && VirtualBoard_Close() != 0) {
    failure = BoardError();
  }
  // Cleared even when closing failed, so a second Close does nothing and the log methods that
  // check it stop asking the board.
  open_ = false;
  return failure;
}

std::string BoardSession::TakeLogText() {
  std::string text = BoardLogText(logMark_);
  logMark_ = VirtualBoard_LogMark();
  return text;
}

void BoardSession::PrintLog() {
  if (!open_) {
    return;
  }
  if (log_) {
    std::cerr << TakeLogText() << std::flush;
  }
  // Both readers take their entries before LetLogGo lets the board drop them.
  AppendLogJson();
  LetLogGo();
}

// The entries since the last append, as the next elements of the file's array.
void BoardSession::AppendLogJson() {
  if (!logJson_ || !open_) {
    return;
  }
  const std::string array = BoardLogJson(logJsonMark_);
  logJsonMark_ = VirtualBoard_LogMark();
  if (array.size() <= 2) {
    return;  // "[]"
  }
  *logJson_ << (logJsonStarted_ ? ',' : '[');
  // Strips the outer brackets so that successive arrays join into one: "[a,b]" and then "[c]"
  // leave "[a,b,c" in the file, and WriteLogJson adds the closing bracket.
  logJson_->write(array.data() + 1, static_cast<std::streamsize>(array.size() - 2));
  logJsonStarted_ = true;
}

void BoardSession::LetLogGo() {
  if (readsLog_) {
    return;  // the tool reads from its own marks
  }
  // Only what every active reader has taken may go, so the lowest mark wins: with the log at 40,
  // the text mark at 40 and the JSON mark at 25, the limit is 25. The mark of a reader that is
  // switched off is ignored, as it could hold entries back for nothing.
  size_t taken = VirtualBoard_LogMark();
  if (log_ && logMark_ < taken) {
    taken = logMark_;
  }
  if (logJson_ && logJsonMark_ < taken) {
    taken = logJsonMark_;
  }
  VirtualBoard_ForgetLog(taken);
}

void BoardSession::WriteLogJson() {
  if (!logJson_) {
    return;
  }
  // Adds nothing once the board is closed, but the array is still completed below; with no entries
  // at all the file holds "[]".
  AppendLogJson();
  *logJson_ << (logJsonStarted_ ? "]" : "[]") << "\n";
  // Closing flushes the buffered text, so the check comes after it and also sees errors left by
  // earlier writes. The stream is released before the throw, which makes a repeated call return at
  // once.
  logJson_->close();
  const bool failed = logJson_->fail();
  logJson_.reset();
  if (failed) {
    throw UsageError("cannot write the log file \"" + logJsonPath_ + "\"");
  }
}

// An exception that reaches this point gives kExitUsage, even a CommandLineError: a tool that
// wants the parse code must catch it itself and ask ExitCodeOf.
int RunTool(const char* tool, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << tool << ": unexpected failure\n";
  }
  return kExitUsage;
}

}  // namespace tools
