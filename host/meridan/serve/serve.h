// meridan serve: the board live in a browser, and a REST API over it (the server itself is in
// server.cpp; builds without an HTTP library offer no serve command).
#pragma once

#include <cstdint>
#include <string>

#include "host/common/tool_support.h"

namespace CLI {
class App;
}

namespace meridan {

struct ServeArgs {
  uint16_t port = 8750;
  std::string listen = "127.0.0.1";
  uint32_t intervalMs = 1000;
};

// The "serve" subcommand and its options; nullptr where this build has no server.
CLI::App* AddServeCommand(CLI::App& app, ServeArgs& args);
// Serves until SIGINT or SIGTERM; the exit code (kExitNotSaved when the final save failed).
int RunServe(const tools::BoardOptions& options, const ServeArgs& args);

}  // namespace meridan
