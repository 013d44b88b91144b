// How the host gets the plug-in into its process: one source per platform.
#pragma once

#include <string>

namespace zolin {

bool AttachPlugin();
void* PluginModule();
void SetError(const std::string& text);

}  // namespace zolin
