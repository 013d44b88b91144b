// The vboard commands: what the board holds and what sits at its ports, in its memory, its
// MSRs, PCI configuration space, CMOS and UEFI variables. Reads and writes go through the driver
// functions, as the deliverables' own accesses do, so that they show in the access log.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vboard_tool {

// Runs one command line (without the tool's name and global options) on the open board and
// writes its answer to `out`. UsageError on bad input or a refused access.
void RunCommand(const std::vector<std::string>& words, std::ostream& out);

// The command forms, for the tool's help.
const char* CommandForms();

}  // namespace vboard_tool
