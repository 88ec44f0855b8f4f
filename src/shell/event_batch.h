#pragma once
// Events that come in floods (a core's log lines, thousands a second) go to the page several at
// a time: each delivery is a script the web process must take in, parse and run, and one per
// line kept it busy with the logs screen closed. A batch delivers its events one by one, in
// order, exactly as single deliveries would, and events sent one at a time take every waiting
// batched event along first, so the page sees every event in the order it was sent. Pure; the
// shell keeps the waiting batch behind a lock and decides when it goes.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace shell {

// At most this many events wait, and none waits longer than this.
inline constexpr std::size_t kBatchEvents = 200;
inline constexpr std::chrono::milliseconds kBatchWait{100};

class EventBatch {
  public:
    explicit EventBatch(std::size_t limit = kBatchEvents) : limit_(limit) {}

    // Adds one event; true when the batch is full and should go now.
    bool add(std::string_view event, const Payload& payload);
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    // The script that delivers every waiting event, in order, then `event` when one is given;
    // the batch is empty afterwards. Empty text when there is nothing to deliver.
    std::string take();
    std::string take_with(std::string_view event, const Payload& payload);

  private:
    std::size_t limit_;
    std::size_t count_ = 0;
    std::string script_;
};

}  // namespace shell
