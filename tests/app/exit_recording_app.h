#pragma once
// The recording fake, noting how many `vpn://status` events had been sent when exit was asked
// for, so tests can see that quitting publishes before it exits.

#include <cstddef>
#include <optional>

#include "fakes/recording_app_handle.h"

namespace apptest {

class ExitRecordingApp : public fakes::RecordingAppHandle {
  public:
    using fakes::RecordingAppHandle::RecordingAppHandle;
    void exit(int code) override {
        statuses_at_exit = events_named("vpn://status").size();
        fakes::RecordingAppHandle::exit(code);
    }
    std::optional<std::size_t> statuses_at_exit;
};

}  // namespace apptest
