// vboard: looks at the virtual board and pokes it, natively and as vboard.exe under Wine.
//
//   vboard [--board PATH] [--log] [--log-json FILE] COMMAND...
//   vboard [--board PATH] shell      (the same command lines from standard input, one board)
//   vboard --version
//
// The commands are listed by --help (host/vboard/commands.cpp); COMMAND --help gives one.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "host/common/tool_support.h"
#include "host/vboard/commands.h"
#include "host/vboard/stdio.h"

namespace {

constexpr const char* kVersion = "vboard 1.0 (virtual board)";
constexpr const char* kShellHelp =
    "  help [COMMAND]                         this list, or one command's forms\n"
    "  exit, quit                             end the session (so does the end of input)\n"
    "  # ...                                  a comment\n";

// Saves what a command changed (a variable set, a write to the flash); 4 with one line naming
// the file when that fails.
int Save(tools::BoardSession& session) {
  if (const auto notSaved = session.Save()) {
    std::cerr << "vboard: the board's state was not saved: " << *notSaved << "\n";
    return tools::kExitNotSaved;
  }
  return 0;
}

// One command per line, its words quoted as on the command line; a failing line is reported
// with its number and the shell goes on. Each line's changes are saved before the next line is
// read. The exit code is that of the last failing line (0 when every line succeeded).
int Shell(tools::BoardSession& session) {
  int result = 0;
  unsigned number = 0;
  for (std::string line; std::getline(std::cin, line);) {
    ++number;
    try {
      std::vector<std::string> words = tools::SplitLine(line);
      if (words.empty()) {
        continue;
      }
      if (words[0] == "quit" || words[0] == "exit") {
        break;
      }
      if (words[0] == "help" && words.size() == 1) {
        std::cout << "Commands, one a line:\n" << vboard_tool::CommandForms() << kShellHelp;
      } else if (words[0] == "help") {
        vboard_tool::RunCommand({words[1], "--help"}, std::cout);
      } else {
        vboard_tool::RunCommand(words, std::cout);
      }
    } catch (const tools::UsageError& e) {
      std::cout << std::flush;
      std::cerr << "vboard: line " << number << ": " << e.what() << "\n";
      result = tools::ExitCodeOf(e);
    }
    std::cout << std::flush;
    if (const int saved = Save(session); saved != 0) {
      result = saved;
    }
    session.PrintLog();
  }
  return result;
}

int Run(int argc, char** argv) {
  vboard_tool::UseBinaryStdio();
  CLI::App app{std::string("Looks at the virtual board and pokes it.\nCommands:\n") +
                   vboard_tool::CommandForms() +
                   "  shell (the commands from standard input, one a line)\n",
               "vboard"};
  app.prefix_command();
  tools::BoardOptions options;
  tools::AddBoardOptions(app, options, false);
  app.set_version_flag("--version", kVersion);
  if (auto exit = tools::ParseCommandLine(app, argc, argv, "vboard")) {
    return *exit;
  }
  const std::vector<std::string> words = app.remaining();
  if (words.empty()) {
    std::cerr << "vboard: no command; see vboard --help\n";
    return tools::kExitParse;
  }
  // An unknown command and a command's help need no board.
  if (words[0] != "shell" && !vboard_tool::CommandHelp(words[0])) {
    std::cerr << "vboard: unknown command \"" << words[0]
              << "\" (summary, power-cycle, acpidump, flash, var, read, write, shell)\n";
    return tools::kExitParse;
  }
  if (vboard_tool::AsksForHelp(words)) {
    if (words[0] == "shell") {
      std::cout << "Usage: vboard [OPTIONS] shell\nThe commands from standard input, one a line:\n"
                << vboard_tool::CommandForms() << kShellHelp;
      return 0;
    }
    if (const auto help = vboard_tool::CommandHelp(words[0])) {
      std::cout << *help;
      return 0;
    }
  }
  tools::BoardSession session;
  int result = 0;
  try {
    session.Open(options, "vboard " + words[0]);
    if (words[0] == "shell" && words.size() == 1) {
      result = Shell(session);
    } else {
      vboard_tool::RunCommand(words, std::cout);
      std::cout << std::flush;
      result = Save(session);
      session.PrintLog();
    }
  } catch (const tools::UsageError& e) {
    std::cout << std::flush;
    std::cerr << "vboard: " << e.what() << "\n";
    result = tools::ExitCodeOf(e);
  }
  // The log is written whatever the command's outcome.
  try {
    session.WriteLogJson();
  } catch (const tools::UsageError& e) {
    std::cerr << "vboard: " << e.what() << "\n";
    result = result == 0 ? tools::kExitUsage : result;
  }
  if (const auto notSaved = session.Close(); notSaved && result != tools::kExitNotSaved) {
    std::cerr << "vboard: the board's state was not saved: " << *notSaved << "\n";
    result = result == 0 ? tools::kExitNotSaved : result;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  return tools::RunTool("vboard", Run, argc, argv);
}
