// What the tools share: their usage errors, number parsing and formatting, the board options
// (--board, --trace, --log, --log-json) and the board a command runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace tools {

// Exit codes of the tools.
constexpr int kExitUsage = 1;     // bad input, a board that cannot be opened
constexpr int kExitParse = 2;     // a command line that does not parse
constexpr int kExitStatus = 3;    // the call answered a failure (orveflash; meridan: not DONE)
constexpr int kExitNotSaved = 4;  // the command ran but the board's state could not be saved

// Bad input: one line on stderr and a non-zero exit.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that does not parse: a command's words in the wrong number or order, an
// unknown command (exit kExitParse).
class CommandLineError : public UsageError {
 public:
  using UsageError::UsageError;
};

// The exit code of a UsageError: kExitParse for a CommandLineError, else kExitUsage.
int ExitCodeOf(const UsageError& error);

// "0x" and eight upper-case hex digits.
std::string Hex32(uint32_t value);

// Decimal or 0x-hex, nothing before or after the digits.
std::optional<uint64_t> ParseUnsigned(std::string_view text);
// A 32-bit word, decimal or 0x-hex; UsageError "malformed <what> "<text>"" otherwise.
uint32_t ParseWord(const std::string& text, const char* what);
// As ParseWord, and a negative decimal down to -2^31 as its two's complement.
uint32_t ParseSignedWord(const std::string& text, const char* what);

// The words of one line as a shell splits them: blanks separate words; '...' keeps its text
// as it is; "..." keeps it too, except that \" and \\ stand for " and \; quoted and unquoted
// parts of one word join; a backslash outside quotes is kept (a Windows path); an unquoted # at
// the start of a word begins a comment. CommandLineError on an unterminated quote.
std::vector<std::string> SplitLine(std::string_view line);

// Up to `most` of `names` that come closest to `text`, best first: those that contain it
// (ignoring case), then those a few edits away. Empty when none is close.
std::vector<std::string> ClosestNames(const std::string& text,
                                      const std::vector<std::string>& names, size_t most = 3);
// "no <what> is named "TEXT"; the closest: "A", "B"" (or "...; <otherwise>" when none is close).
std::string NoSuchName(const char* what, const std::string& text,
                       const std::vector<std::string>& names, const std::string& otherwise);

struct BoardOptions {
  std::string board;
  bool trace = false;
  bool log = false;
  std::string logJson;
};

// --board, --trace (when the tool has debug output to copy), --log and --log-json.
void AddBoardOptions(CLI::App& app, BoardOptions& options, bool withTrace);

// Parses the command line. An exit code when the tool is done (help printed: 0; a parse error
// reported as "<tool>: <error>", an unknown command named as such: 2), nothing when the
// command is to run. Where the tool reads Windows-style options ("/name", the Windows builds),
// an error on a command line with an argument that begins with "/" says how to give a path.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool);
// The hint that error carries for `argument`, or nothing when it reads as no Windows option.
std::optional<std::string> WindowsOptionHint(const CLI::App& app, const std::string& argument);
// " (HINT)" for the first of `words` that has a hint, to end an error line; else "".
std::string WindowsOptionNote(const CLI::App& app, const std::vector<std::string>& words);

// The board a command runs on and the accesses it saw since it was opened.
class BoardSession {
 public:
  // Opens the --log-json file first (an unwritable path fails before anything runs), then the
  // board for `client` ("meridan set", named in the board directory's lock). UsageError when
  // either cannot be opened. The board's log keeps counters only unless --log, --log-json or
  // the tool itself (`readsLog`) reads it; what --log and --log-json have taken it lets go.
  void Open(const BoardOptions& options, const std::string& client, bool readsLog = false);
  // Saves what changed of the board's state; the reason (naming the file) when it could not.
  std::optional<std::string> Save();
  // Saves and closes the board, if it was opened; the reason when the save failed.
  std::optional<std::string> Close();
  bool IsOpen() const { return open_; }

  // The accesses since the previous call (since the open, the first time).
  std::string TakeLogText();
  // With --log, prints TakeLogText() to stderr; with --log-json FILE, adds the accesses since
  // the previous call to the file. A long command (watch) calls it as it goes, so that the log
  // never holds more than the accesses since.
  void PrintLog();
  // With --log-json FILE, adds what PrintLog has not and ends the file: one JSON array of every
  // access since the open (once).
  void WriteLogJson();

 private:
  void AppendLogJson();
  void LetLogGo();

  bool open_ = false;
  bool log_ = false;
  bool readsLog_ = false;
  std::unique_ptr<std::ofstream> logJson_;
  std::string logJsonPath_;
  bool logJsonStarted_ = false;  // "[" and an entry written
  size_t logMark_ = 0;           // where --log goes on
  size_t logJsonMark_ = 0;       // where --log-json goes on
};

// main() of a tool: what Run returns, or 1 with "<tool>: <error>" on any exception.
int RunTool(const char* tool, int (*run)(int, char**), int argc, char** argv);

}  // namespace tools
