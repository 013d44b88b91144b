// The vboard commands: what the board holds and what sits at its ports, in its memory, its
// MSRs, PCI configuration space, CMOS and UEFI variables. Reads and writes go through the driver
// functions, as the deliverables' own accesses do, so that they show in the access log.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vboard_tool {

// Runs one command line (without the tool's name and global options) on the open board and
// writes its answer to `out`; with --help among its words, the command's help. UsageError on
// bad input or a refused access, CommandLineError on words that make no command.
void RunCommand(const std::vector<std::string>& words, std::ostream& out);

// Every command form with what it does, for the tool's help.
std::string CommandForms();
// Whether a command line asks for help (--help or -h among its words).
bool AsksForHelp(const std::vector<std::string>& words);
// One command's forms, or nothing for a word that is no command.
std::optional<std::string> CommandHelp(const std::string& verb);

}  // namespace vboard_tool
