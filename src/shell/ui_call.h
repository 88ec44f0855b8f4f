#pragma once
// A value computed on the UI thread and handed back to the worker that asked for it.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "shell/app_handle.h"

namespace shell {

// Runs work() on the UI thread through AppHandle::run_on_ui and answers its result, or
// `gave_up` when the UI thread did not run it within `timeout`. The result lives in an object
// the posted task shares, so a task that the UI thread runs after the caller gave up writes
// there, never into the caller's finished frame.
template <class T, class Work>
T call_on_ui(AppHandle& app, Work work, T gave_up, std::chrono::milliseconds timeout) {
    auto result = std::make_shared<std::optional<T>>();
    const bool ran =
        app.run_on_ui([result, work = std::move(work)]() mutable { *result = work(); }, timeout);
    // Only read once run_on_ui reported the task done: a late task may still be writing.
    if (!ran || !result->has_value()) return gave_up;
    return std::move(**result);
}

}  // namespace shell
