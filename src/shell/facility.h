#pragma once
// A facility of the shell: a named module the page reaches as "plugin:<name>|<operation>"
// (after the grant check for the calling window) and that the program configures at start-up.
// Free of GTK, so facilities with no desktop part stay testable without a display.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace shell {

struct FacilityCall {
    std::string window_label;  // the window whose page made the call
    std::string operation;     // the part after '|'
    nlohmann::json args = nlohmann::json::object();
    bool raw_body = false;
    std::function<void(Reply)> reply;  // exactly one answer, from any thread
};

class Facility {
  public:
    virtual ~Facility() = default;
    // The name in "plugin:<name>|...".
    virtual std::string_view name() const = 0;
    // Once, on the main thread while the application is built; an error ends the build.
    virtual std::expected<void, std::string> setup(AppHandle&) { return {}; }
    // On the UI thread, for a call the grant table admits. Long work goes to the pools.
    virtual void call(AppHandle& app, FacilityCall&& call) = 0;
};

// "plugin:<facility>|<operation> is not available in this program" — the answer of a granted
// operation that the facility does not implement.
std::string unsupported_operation(std::string_view facility, std::string_view operation);

}  // namespace shell
