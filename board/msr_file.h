// The processor's model-specific registers: stored values, with per-register hooks where a
// model answers or decides what a write stores.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace vboard {

class MsrFile {
 public:
  // A read hook returns the value the processor answers; a write hook decides what is stored.
  using ReadHook = std::function<uint64_t(uint32_t msr, uint64_t stored)>;
  using WriteHook = std::function<void(uint32_t msr, uint64_t value, uint64_t& stored)>;

  void Set(uint32_t msr, uint64_t value) { values_[msr] = value; }
  // Forgets a stored value: the MSR reads 0 again.
  void Erase(uint32_t msr) { values_.erase(msr); }
  uint64_t Get(uint32_t msr) const;
  bool Has(uint32_t msr) const { return values_.count(msr) != 0; }
  // The stored values, and whether a model answers for an MSR (its stored value is the
  // model's business).
  const std::map<uint32_t, uint64_t>& Values() const { return values_; }
  bool Hooked(uint32_t msr) const { return hooks_.count(msr) != 0; }
  void Hook(uint32_t msr, ReadHook onRead, WriteHook onWrite);
  uint64_t Read(uint32_t msr);
  void Write(uint32_t msr, uint64_t value);

 private:
  std::map<uint32_t, uint64_t> values_;
  std::map<uint32_t, std::pair<ReadHook, WriteHook>> hooks_;
};

}  // namespace vboard
