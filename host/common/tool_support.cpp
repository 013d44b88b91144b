#include "host/common/tool_support.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "host/common/board_client.h"

namespace tools {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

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
    if (word.find('=') != std::string::npos) {
      continue;
    }
    const CLI::Option* option = app.get_option_no_throw(word);
    if (option != nullptr && option->get_items_expected_min() > 0) {
      ++i;  // its value
    }
  }
  return std::nullopt;
}

}  // namespace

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
    const auto commands = app.get_subcommands([](CLI::App*) { return true; });
    bool known = false;
    std::string names;
    for (const CLI::App* command : commands) {
      known = known || (word && command->check_name(*word));
      names += (names.empty() ? "" : ", ") + command->get_name();
    }
    if (word && !known && !commands.empty()) {
      std::cerr << tool << ": unknown command \"" << *word << "\" (" << names << ")\n";
    } else {
      std::cerr << tool << ": " << e.what() << "\n";
    }
    return kExitParse;
  }
  return std::nullopt;
}

void BoardSession::Open(const BoardOptions& options, const std::string& client, bool readsLog) {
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
  logJson_->write(array.data() + 1, static_cast<std::streamsize>(array.size() - 2));
  logJsonStarted_ = true;
}

void BoardSession::LetLogGo() {
  if (readsLog_) {
    return;  // the tool reads from its own marks
  }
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
  AppendLogJson();
  *logJson_ << (logJsonStarted_ ? "]" : "[]") << "\n";
  logJson_->close();
  const bool failed = logJson_->fail();
  logJson_.reset();
  if (failed) {
    throw UsageError("cannot write the log file \"" + logJsonPath_ + "\"");
  }
}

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
