// The samples the server takes once per interval, kept for the clients that stream them: each
// client follows its own position, so a slow one misses nothing until it falls a whole ring
// behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace meridan::serve {

class SampleFeed {
 public:
  explicit SampleFeed(size_t keep) : keep_(keep) {}

  // Adds a sample (its JSON text); its number is one more than the last one's (the first is 1).
  uint64_t Publish(std::string sample);
  // The samples numbered after `after` that are still kept, waiting up to `wait` for one when
  // there is none yet. Empty when the wait ran out or the feed was stopped.
  std::vector<std::pair<uint64_t, std::string>> After(uint64_t after,
                                                      std::chrono::milliseconds wait);
  // The number of the latest sample (0 before the first).
  uint64_t Latest();
  // Wakes every waiting client; later waits return at once.
  void Stop();
  bool Stopped();

 private:
  const size_t keep_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<uint64_t, std::string>> samples_;
  uint64_t last_ = 0;
  bool stopped_ = false;
};

}  // namespace meridan::serve
