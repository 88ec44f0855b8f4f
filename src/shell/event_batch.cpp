#include "shell/event_batch.h"

#include <utility>

#include "shell/bridge.h"

namespace shell {

bool EventBatch::add(std::string_view event, const Payload& payload) {
    script_ += event_script(event, payload);
    return ++count_ >= limit_;
}

std::string EventBatch::take() {
    count_ = 0;
    return std::exchange(script_, {});
}

std::string EventBatch::take_with(std::string_view event, const Payload& payload) {
    return take() + event_script(event, payload);
}

}  // namespace shell
