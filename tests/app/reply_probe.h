#pragma once
// Catches the answers of one invocation: how many arrived, the last one, and on which thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "shell/invocation.h"

namespace apptest {

class ReplyProbe {
  public:
    // An invocation whose reply channel reports here. The probe must outlive the invocation.
    shell::Invocation invocation(std::string command,
                                 nlohmann::json args = nlohmann::json::object()) {
        shell::Invocation call;
        call.command = std::move(command);
        call.args = std::move(args);
        call.reply = [state = state_](shell::Reply reply) {
            std::lock_guard lock(state->mutex);
            ++state->count;
            state->last = std::move(reply);
            state->thread = std::this_thread::get_id();
            state->changed.notify_all();
        };
        return call;
    }

    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->count > 0; });
    }
    int count() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }
    std::optional<shell::Reply> last() const {
        std::lock_guard lock(state_->mutex);
        return state_->last;
    }
    std::thread::id thread() const {
        std::lock_guard lock(state_->mutex);
        return state_->thread;
    }
    // The success value as compact JSON text, or "error: <text>", or "no answer".
    std::string text() const {
        auto reply = last();
        if (!reply) return "no answer";
        if (!*reply) return "error: " + reply->error();
        return (*reply)->dump();
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        std::optional<shell::Reply> last;
        std::thread::id thread;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace apptest
