// Builds without the HTTP library (the 32-bit and Windows ones) have no serve command.
#include "host/meridan/serve/serve.h"

namespace meridan {

CLI::App* AddServeCommand(CLI::App& /*app*/, ServeArgs& /*args*/) {
  return nullptr;
}

int RunServe(const tools::BoardOptions& /*options*/, const ServeArgs& /*args*/) {
  return tools::kExitUsage;
}

}  // namespace meridan
