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
    std::cerr << tool << ": " << e.what() << "\n";
    return 2;
  }
  return std::nullopt;
}

void BoardSession::Open(const BoardOptions& options) {
  if (VirtualBoard_Open(options.board.c_str()) != 0) {
    throw UsageError("cannot open board \"" + options.board + "\": " + BoardError());
  }
  open_ = true;
  log_ = options.log;
  logJson_ = options.logJson;
  logStart_ = VirtualBoard_LogMark();
  logMark_ = logStart_;
}

void BoardSession::Close() {
  if (open_) {
    VirtualBoard_Close();
  }
  open_ = false;
}

std::string BoardSession::TakeLogText() {
  std::string text = BoardLogText(logMark_);
  logMark_ = VirtualBoard_LogMark();
  return text;
}

void BoardSession::PrintLog() {
  if (log_) {
    std::cerr << TakeLogText() << std::flush;
  }
}

void BoardSession::WriteLogJson() const {
  if (logJson_.empty()) {
    return;
  }
  std::ofstream file(logJson_, std::ios::binary);
  if (!file) {
    throw UsageError("cannot write " + logJson_);
  }
  file << LogJson() << "\n";
}

std::string BoardSession::LogJson() const {
  return BoardLogJson(logStart_);
}

int RunTool(const char* tool, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tools
