/*
 * One mutex guards a bounded queue of numbered samples: publishing appends and wakes the waiters,
 * and a reader passes in the last number it saw, so the feed holds no state per client.
 */
#include "host/meridan/serve/sample_feed.h"

namespace meridan::serve {

uint64_t SampleFeed::Publish(std::string sample) {
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++last_;
    samples_.emplace_back(number, std::move(sample));
    // Numbering goes on when old samples are dropped, so a reader that fell behind sees a gap.
    while (samples_.size() > keep_) {
      samples_.pop_front();
    }
  }
  changed_.notify_all();
  return number;
}

std::vector<std::pair<uint64_t, std::string>> SampleFeed::After(uint64_t after,
                                                                std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return stopped_ || last_ > after; });
  std::vector<std::pair<uint64_t, std::string>> found;
  // A stopped feed still hands over samples the client has not seen.
  if (stopped_ && last_ <= after) {
    return found;
  }
  for (const auto& sample : samples_) {
    if (sample.first > after) {
      found.push_back(sample);
    }
  }
  return found;
}

uint64_t SampleFeed::Latest() {
  std::lock_guard lock(mutex_);
  return last_;
}

void SampleFeed::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool SampleFeed::Stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace meridan::serve
