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

// One command per line; a failing line is reported and the shell goes on. The exit code tells
// whether every line succeeded.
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
  session.Open(options);
  int result = 0;
  if (words[0] == "shell" && words.size() == 1) {
    result = Shell(session);
  } else {
    vboard_tool::RunCommand(words, std::cout);
    std::cout << std::flush;
    session.PrintLog();
  }
  session.WriteLogJson();
  session.Close();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  return tools::RunTool("vboard", Run, argc, argv);
}
