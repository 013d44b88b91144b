#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdlib>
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
  if (!terminal) {
    return static_cast<bool>(std::getline(std::cin, line));
  }
  char* text = readline(prompt);
  if (text == nullptr) {
    return false;
  }
  line = text;
  if (!line.empty()) {
    add_history(text);
  }
  std::free(text);
  return true;
}

}  // namespace meridan
