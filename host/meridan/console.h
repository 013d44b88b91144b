// The terminal side of the tool, one source per platform.
#pragma once

#include <string>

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
bool ReadCommandLine(const char* prompt, bool terminal, std::string& line);

}  // namespace meridan
