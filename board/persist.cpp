/*
 * Renders paths with '/' separators for messages and passes string saves to the byte-buffer
 * writer.
 */
#include "board/persist.h"

namespace vboard {

std::string DisplayPath(const std::filesystem::path& path) {
  return path.generic_string();
}

void WriteFileAtomically(const std::filesystem::path& file, const std::string& text) {
  WriteFileAtomically(file, text.data(), text.size());
}

}  // namespace vboard
