#include "host/vboard/stdio.h"

namespace vboard_tool {

void UseBinaryStdio() {}

}  // namespace vboard_tool
