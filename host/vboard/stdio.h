// Standard streams as bytes: the same output natively and on Windows (no "\r\n" for "\n").
#pragma once

namespace vboard_tool {

void UseBinaryStdio();

}  // namespace vboard_tool
