// Where the texts of OutputDebugStringA go.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vboard {

class DebugSink {
 public:
  void Write(const char* text);
  const std::vector<std::string>& Texts() const { return texts_; }
  std::string All(size_t from = 0) const;
  void Clear() { texts_.clear(); }
  // Called with every text as it arrives (the tools' --trace).
  std::function<void(const std::string&)> echo;

 private:
  std::vector<std::string> texts_;
};

}  // namespace vboard
