/*
 * Sets stdin, stdout and stderr to binary, which also stops Ctrl-Z ending input.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/vboard/stdio.h"

namespace vboard_tool {

void UseBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vboard_tool
