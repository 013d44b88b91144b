// Without readline: the terminal's own line editing (canonical mode) serves the shell.
#include <unistd.h>

#include <iostream>

#include "host/meridan/console.h"

namespace meridan {

void UseBinaryStdout() {}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
}

void WaitRealMs(unsigned ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}

bool ReadCommandLine(const char* prompt, bool terminal, std::string& line) {
  if (terminal) std::cout << prompt << std::flush;
  return static_cast<bool>(std::getline(std::cin, line));
}

void SetCompletion(Completion /*completion*/) {}

}  // namespace meridan
