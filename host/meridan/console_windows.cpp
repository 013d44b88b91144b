#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "host/meridan/console.h"

namespace meridan {

void UseBinaryStdout() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string ExecutableFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string file(path, length);
  const size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

bool StdinIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
}

bool StdoutIsTerminal() {
  return _isatty(_fileno(stdout)) != 0;
}

void WaitRealMs(unsigned ms) {
  Sleep(ms);
}

// The console's own line editing serves a terminal. Ctrl-Z Enter ends the input there; Ctrl-D
// arrives as a character of its own (0x04) and ends it too.
bool ReadCommandLine(const char* prompt, bool terminal, std::string& line) {
  if (terminal) {
    std::cout << prompt << std::flush;
  }
  if (!std::getline(std::cin, line)) {
    return false;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line.empty() || (line[0] != '\x04' && line[0] != '\x1A');
}

void SetCompletion(Completion /*completion*/) {}

}  // namespace meridan
