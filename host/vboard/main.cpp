// vboard: looks at the virtual board and pokes it, natively and as vboard.exe under Wine.
//
//   vboard [--board PATH] [--log] [--log-json FILE] COMMAND...
//   vboard [--board PATH] shell      (the same command lines from standard input, one board)
//
// The commands are listed by --help (host/vboard/commands.cpp).
#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/tool_support.h"
#include "host/vboard/commands.h"
#include "host/vboard/stdio.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    if (word[0] == '#') {
      break;
    }
    words.push_back(word);
  }
  return words;
}

// Saves what a command changed (a variable set, a write to the flash); 4 with one line naming
// the file when that fails.
int Save(tools::BoardSession& session) {
  if (const auto notSaved = session.Save()) {
    std::cerr << "vboard: the board's state was not saved: " << *notSaved << "\n";
    return tools::kExitNotSaved;
  }
  return 0;
}

// One command per line; a failing line is reported and the shell goes on. Each line's changes
// are saved before the next line is read. The exit code tells whether every line succeeded.
int Shell(tools::BoardSession& session) {
  int result = 0;
  for (std::string line; std::getline(std::cin, line);) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) {
      continue;
    }
    if (words[0] == "quit" || words[0] == "exit") {
      break;
    }
    try {
      vboard_tool::RunCommand(words, std::cout);
    } catch (const tools::UsageError& e) {
      std::cout << std::flush;
      std::cerr << "vboard: " << e.what() << "\n";
      result = 1;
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
               vboard_tool::CommandForms() + "  shell (the commands from standard input)\n"};
  app.prefix_command();
  tools::BoardOptions options;
  tools::AddBoardOptions(app, options, false);
  if (auto exit = tools::ParseCommandLine(app, argc, argv, "vboard")) {
    return *exit;
  }
  const std::vector<std::string> words = app.remaining();
  if (words.empty()) {
    std::cerr << "vboard: no command; see vboard --help\n";
    return 2;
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
    result = tools::kExitUsage;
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
