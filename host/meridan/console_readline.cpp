/*
 * Reads command lines through readline on a terminal, with history and Tab completion, and through
 * plain getline otherwise. SetCompletion stores the callback and hooks Complete into readline; a
 * Tab during ReadCommandLine then runs Complete, which fills g_candidates for NextCandidate to
 * hand out. Globals carry this state because readline's hooks are plain function pointers.
 */
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "host/meridan/console.h"

namespace meridan {

void UseBinaryStdout() {}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

namespace {

Completion g_completion;
std::vector<std::string> g_candidates;

// Readline passes state 0 first, then nonzero until null comes back. It frees the returned strings
// itself, hence strdup.
char* NextCandidate(const char* text, int state) {
  static size_t next = 0;
  if (state == 0) {
    next = 0;
  }
  const std::string prefix = text;
  while (next < g_candidates.size()) {
    const std::string& candidate = g_candidates[next++];
    if (candidate.compare(0, prefix.size(), prefix) == 0) {
      return strdup(candidate.c_str());
    }
  }
  return nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
  rl_attempted_completion_over = 1;  // no file names
  if (!g_completion) {
    return nullptr;
  }
  // For "get 0x1" start is 4: "get" is split off here and "0x1" is appended below.
  std::istringstream before(std::string(rl_line_buffer, static_cast<size_t>(start)));
  std::vector<std::string> words;
  for (std::string w; before >> w;) {
    words.push_back(w);
  }
  const bool atWordStart = *text == '\0';
  if (!atWordStart) {
    words.push_back(text);
  }
  g_candidates = g_completion(words, atWordStart);
  return rl_completion_matches(text, NextCandidate);
}

}  // namespace

void SetCompletion(Completion completion) {
  g_completion = std::move(completion);
  rl_attempted_completion_function = Complete;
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
  // The line is malloc'ed by readline, so it is copied before the free below.
  line = text;
  if (!line.empty()) {
    add_history(text);
  }
  std::free(text);
  return true;
}

}  // namespace meridan
