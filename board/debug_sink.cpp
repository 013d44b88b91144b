/*
 * Keeps debug texts under running numbers that survive forgetting: with 3 forgotten, All(5) starts
 * at index 2 and Forget(5) drops two more.
 */
#include "board/debug_sink.h"

#include <algorithm>

namespace vboard {

void DebugSink::Write(const char* text) {
  // A null text still takes a number.
  std::string s = text ? text : "";
  texts_.push_back(s);
  if (echo) {
    echo(s);
  }
}

std::string DebugSink::All(size_t from) const {
  std::string out;
  for (size_t i = from < first_ ? 0 : from - first_; i < texts_.size(); ++i) {
    out += texts_[i];
  }
  return out;
}

void DebugSink::Forget(size_t count) {
  const size_t n = std::min(count < first_ ? 0 : count - first_, texts_.size());
  texts_.erase(texts_.begin(), texts_.begin() + static_cast<std::ptrdiff_t>(n));
  first_ += n;
}

}  // namespace vboard
