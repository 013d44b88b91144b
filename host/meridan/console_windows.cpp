#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "host/meridan/console.h"

namespace meridan {

void UseBinaryStdout() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StdinIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
}

// The console's own line editing serves a terminal.
bool ReadCommandLine(const char* prompt, bool terminal, std::string& line) {
  if (terminal) {
    std::cout << prompt << std::flush;
  }
  return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace meridan
