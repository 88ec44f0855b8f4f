/*
 * Groups events into runs that share one name. add extends the open run, or first closes it into
 * script_ when the name changes. take closes the last run, resets the count and hands over the
 * whole script.
 */
#include "shell/event_batch.h"

#include <utility>

#include "shell/bridge.h"

namespace shell {

bool EventBatch::add(std::string_view event, const Payload& payload) {
    if (!run_.empty() && run_event_ != event) close_run();
    if (run_.empty()) run_event_ = event;
    run_.push_back(payload);
    return ++count_ >= limit_;
}

void EventBatch::close_run() {
    if (run_.empty()) return;
    script_ += events_script(run_event_, run_);
    run_.clear();
}

std::string EventBatch::take() {
    close_run();
    count_ = 0;
    return std::exchange(script_, {});
}

std::string EventBatch::take_with(std::string_view event, const Payload& payload) {
    return take() + event_script(event, payload);
}

}  // namespace shell
