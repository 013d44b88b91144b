#include "board/debug_sink.h"

namespace vboard {

void DebugSink::Write(const char* text) {
  std::string s = text ? text : "";
  texts_.push_back(s);
  if (echo) {
    echo(s);
  }
}

std::string DebugSink::All(size_t from) const {
  std::string out;
  for (size_t i = from; i < texts_.size(); ++i) {
    out += texts_[i];
  }
  return out;
}

}  // namespace vboard
