// The HTTP facility for the page:
//   fetch {method, url, headers: [[name, value], ...], body: text | null}
//     -> {status, statusText, headers: [[name, value], ...], body: text}
// rejected with a text when no answer arrived (address outside the allow-list, TLS, time-out).
// The transfer runs on the pool for blocking work, never on the UI thread. The other granted
// operations of the streaming form are not used by this program's page and say so.

#include <fmt/format.h>

#include <asio/post.hpp>
#include <cstdlib>
#include <sstream>

#include "shell/facilities/facilities.h"
#include "shell/facilities/http_client.h"

#ifndef VELMORIAN_HTTP_ORIGINS
// With no list given at build time the list is empty, build_origins yields no origins, and
// allowed_origin refuses every URL.
#define VELMORIAN_HTTP_ORIGINS ""
#endif

namespace shell {
namespace {

std::vector<std::string> build_origins() {
    std::vector<std::string> out;
    std::istringstream in(VELMORIAN_HTTP_ORIGINS);
    for (std::string o; in >> o;) out.push_back(o);
    return out;
}

// Turns the page's arguments into an HttpRequest, refusing at the first malformed field; an absent
// or null method, headers or body keeps the default (GET, no headers, no body at all).
std::expected<HttpRequest, std::string> read_request(const nlohmann::json& args) {
    if (!args.is_object()) return std::unexpected(std::string("the arguments must be an object"));
    HttpRequest r;
    if (!args.contains("url") || !args["url"].is_string())
        return std::unexpected(std::string("url must be a text"));
    r.url = args["url"].get<std::string>();
    if (args.contains("method") && !args["method"].is_null()) {
        if (!args["method"].is_string())
            return std::unexpected(std::string("method must be a text"));
        r.method = args["method"].get<std::string>();
        // Upper-casing before the check lets "post" through as "POST", while anything with a
        // non-letter, such as "M-SEARCH" or "GET ", is refused.
        for (auto& ch : r.method)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (r.method.empty() ||
            r.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
            return std::unexpected(std::string("method is not valid"));
    }
    if (args.contains("headers") && !args["headers"].is_null()) {
        const auto& h = args["headers"];
        // Two header shapes are taken: a list of pairs, which keeps order and duplicate names as
        // given, and an object, whose headers follow the object's own iteration order.
        if (h.is_array()) {
            for (const auto& pair : h) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                    !pair[1].is_string())
                    return std::unexpected(std::string("headers must be [name, value] text pairs"));
                r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        } else if (h.is_object()) {
            for (const auto& [name, value] : h.items()) {
                if (!value.is_string())
                    return std::unexpected(std::string("header values must be texts"));
                r.headers.emplace_back(name, value.get<std::string>());
            }
        } else {
            return std::unexpected(std::string("headers must be a list of pairs"));
        }
    }
    if (args.contains("body") && !args["body"].is_null()) {
        if (!args["body"].is_string()) return std::unexpected(std::string("body must be a text"));
        r.body = args["body"].get<std::string>();
    }
    return r;
}

class Http final : public Facility {
  public:
    std::string_view name() const override { return "http"; }

    // The allow-list is read here, so the origins are fixed for the life of the facility once
    // setup has run.
    std::expected<void, std::string> setup(AppHandle&) override {
        options_.origins = build_origins();
        return {};
    }

    void call(AppHandle& app, FacilityCall&& call) override {
        if (call.operation != "fetch")
            return call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
        // Malformed arguments are refused on the calling thread, before anything is posted to the
        // pool.
        auto request = read_request(call.args);
        if (!request)
            return call.reply(
                std::unexpected(fmt::format("plugin:http|fetch: {}", request.error())));
        // The task owns a copy of the options, the request and the reply, so it needs nothing from
        // this call once posted; the reply is then invoked on a pool thread.
        asio::post(app.blocking(), [options = options_, request = std::move(*request),
                                    reply = std::move(call.reply)] {
            auto response = http_fetch(request, options);
            if (!response) return reply(std::unexpected(response.error()));
            auto headers = Payload::array();
            // Each response header becomes a two-element array, keeping the answer's order and any
            // repeated names.
            for (const auto& [n, v] : response->headers) headers.push_back(Payload::array({n, v}));
            Payload answer = Payload::object();
            answer["status"] = response->status;
            answer["statusText"] = response->status_text;
            answer["headers"] = std::move(headers);
            answer["body"] = std::move(response->body);
            reply(std::move(answer));
        });
    }

  private:
    HttpOptions options_;
};

}  // namespace

std::unique_ptr<Facility> make_http_facility() { return std::make_unique<Http>(); }

}  // namespace shell
