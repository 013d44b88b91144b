// Where the texts of OutputDebugStringA go.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vboard {

class DebugSink {
 public:
  void Write(const char* text);
  // The texts kept: all of them, unless older ones were forgotten.
  const std::vector<std::string>& Texts() const { return texts_; }
  // Every text ever written counts, the forgotten ones too.
  size_t Count() const { return first_ + texts_.size(); }
  // The texts from number `from` on (from the oldest kept when `from` was forgotten).
  std::string All(size_t from = 0) const;
  // Lets go of the texts before number `count` (a process that runs for days).
  void Forget(size_t count);
  void Clear() {
    texts_.clear();
    first_ = 0;
  }
  // Called with every text as it arrives (the tools' --trace).
  std::function<void(const std::string&)> echo;

 private:
  std::vector<std::string> texts_;
  size_t first_ = 0;  // texts forgotten
};

}  // namespace vboard
