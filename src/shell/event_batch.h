#pragma once
// Events that come in floods (a core's log lines, thousands a second) go to the page several at
// a time: each delivery is a script the web process must take in, parse and run, and one per
// line kept it busy with the logs screen closed. A batch delivers its events one by one, in
// order, exactly as single deliveries would (a run of events of one name as one array), and
// events sent one at a time take every waiting batched event along first, so the page sees every
// event in the order it was sent. Pure; the shell keeps the waiting batch behind a lock and
// decides when it goes.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
    // Ends the run of events of one name that is being gathered.
    void close_run();

    std::size_t limit_;
    std::size_t count_ = 0;
    std::string script_;        // the runs already closed
    std::string run_event_;     // the name of the open run
    std::vector<Payload> run_;  // its payloads
};

}  // namespace shell
