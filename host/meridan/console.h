// The terminal side of the tool, one source per platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace meridan {

// Standard output carries bytes as they are (the trace's CR LF included).
void UseBinaryStdout();
bool StdinIsTerminal();
bool StdoutIsTerminal();
// Lets real time pass (a live view on a terminal).
void WaitRealMs(unsigned ms);
// One line of standard input; with a terminal, a prompt and line editing. false at the end.
// The folder of the running program, with its trailing separator (Windows builds).
std::string ExecutableFolder();
// Ctrl-D (or Ctrl-Z on Windows) at the start of a line ends the input.
bool ReadCommandLine(const char* prompt, bool terminal, std::string& line);

// What Tab completes to, given the words of the line so far and whether the cursor starts a
// new word. Only where line editing is there (readline).
using Completion = std::function<std::vector<std::string>(const std::vector<std::string>& words,
                                                          bool atWordStart)>;
void SetCompletion(Completion completion);

}  // namespace meridan
