// What the tools share: their usage errors, number parsing and formatting, the board options
// (--board, --trace, --log, --log-json) and the board a command runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tools {

// Bad input: one line on stderr and a non-zero exit.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" and eight upper-case hex digits.
std::string Hex32(uint32_t value);

// Decimal or 0x-hex, nothing before or after the digits.
std::optional<uint64_t> ParseUnsigned(std::string_view text);
// A 32-bit word, decimal or 0x-hex; UsageError "malformed <what> "<text>"" otherwise.
uint32_t ParseWord(const std::string& text, const char* what);
// As ParseWord, and a negative decimal down to -2^31 as its two's complement.
uint32_t ParseSignedWord(const std::string& text, const char* what);

struct BoardOptions {
  std::string board;
  bool trace = false;
  bool log = false;
  std::string logJson;
};

// --board, --trace (when the tool has debug output to copy), --log and --log-json.
void AddBoardOptions(CLI::App& app, BoardOptions& options, bool withTrace);

// Parses the command line. An exit code when the tool is done (help printed: 0; a parse error
// reported as "<tool>: <error>": 2), nothing when the command is to run.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool);

// The board a command runs on and the accesses it saw since it was opened.
class BoardSession {
 public:
  // UsageError when the board cannot be opened.
  void Open(const BoardOptions& options);
  // Persists the board's state (a board directory) and closes it, if it was opened.
  void Close();

  // The accesses since the previous call (since the open, the first time).
  std::string TakeLogText();
  // With --log, prints TakeLogText() to stderr.
  void PrintLog();
  // With --log-json FILE, writes every access since the open to FILE as JSON.
  void WriteLogJson() const;
  std::string LogJson() const;

 private:
  bool open_ = false;
  bool log_ = false;
  std::string logJson_;
  size_t logStart_ = 0;
  size_t logMark_ = 0;
};

// main() of a tool: what Run returns, or 1 with "<tool>: <error>" on an uncaught exception.
int RunTool(const char* tool, int (*run)(int, char**), int argc, char** argv);

}  // namespace tools
