#pragma once
// Calls a facility operation and waits for its one answer (at most `timeout`).

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/facility.h"

namespace facility_test {

using Answer = std::expected<nlohmann::json, std::string>;

inline Answer call(shell::Facility& facility, shell::AppHandle& app, const std::string& operation,
                   nlohmann::json args = nlohmann::json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto answered = std::make_shared<std::atomic<int>>(0);
    shell::FacilityCall c;
    c.window_label = "main";
    c.operation = operation;
    c.args = std::move(args);
    c.reply = [promise, answered](shell::Reply reply) {
        if (answered->fetch_add(1) != 0) return;  // a second answer is a bug the caller sees
        if (reply)
            promise->set_value(nlohmann::json(*reply));
        else
            promise->set_value(std::unexpected(reply.error()));
    };
    facility.call(app, std::move(c));
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::unexpected(std::string("no answer in time"));
    return future.get();
}

}  // namespace facility_test
