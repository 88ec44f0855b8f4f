/*
 * Checks every URL against the allow-list by parsing it with libcurl's URL API and comparing
 * scheme, host and effective port, then performs the request one hop at a time through
 * support::http::fetch with redirects turned off. http_fetch validates the headers once, fixes a
 * single deadline for the whole exchange, and at each redirect re-checks the target's origin,
 * rewrites method and body the way browsers do and drops Authorization when the origin changes.
 * one_hop turns transport failures into the texts the page receives.
 */
#include "shell/facilities/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "support/http_transport.h"
#include "support/text.h"

namespace shell {
namespace {

// 32 << 20 is 32 MiB, handed to fetch as the largest body it accepts.
constexpr std::size_t kMaxBody = 32u << 20;  // far above any answer the page expects

struct Url {
    std::string scheme, host, port;
    bool has_credentials = false;
};

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlFree>;

// Copies one part of a parsed URL into an owned string and frees libcurl's copy; a part that is
// absent or cannot be read gives nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::optional<Url> parse(const std::string& text) {
    // The handle's deleter frees the parsed URL on every return path below.
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    // No guessing of a missing scheme, and only what the URL says.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Url out;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    out.scheme = support::ascii_lower(*scheme);
    out.host = support::ascii_lower(*host);
    out.port = *port;
    // Either part being present counts, so a URL with only a password is refused as well.
    out.has_credentials =
        part(u.get(), CURLUPART_USER).has_value() || part(u.get(), CURLUPART_PASSWORD).has_value();
    return out;
}

// The token characters of HTTP: letters, digits and the punctuation listed here.
bool token_char(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

struct Hop {
    HttpResponse response;
    std::string redirect;  // absolute; empty when the answer is no redirect
};

// The text names the whole budget, not the time left: 30000 ms reads "after 30 s", 1500 ms "after
// 1.5 s".
std::string timed_out(const HttpOptions& options) {
    return fmt::format("the request timed out after {} s", options.timeout.count() / 1000.0);
}

// One request, no redirect followed: every hop is checked against the allow-list first.
std::expected<Hop, std::string> one_hop(const HttpRequest& request, const HttpOptions& options,
                                        std::chrono::milliseconds left) {
    support::http::Request r;
    r.method = request.method;
    r.url = request.url;
    r.headers = request.headers;
    r.body = request.body;
    r.https_only = true;
    // The transport never follows a redirect; it reports the target in `redirect` so that
    // http_fetch can check each hop against the allow-list.
    r.max_redirects = 0;
    // Clamped to at least 1 ms, so the transport never receives a zero or negative time-out.
    r.timeout = std::max(left, std::chrono::milliseconds(1));
    r.accept_compressed = true;
    r.extra_ca = options.ca_file;
    auto got = support::http::fetch(r, nullptr, kMaxBody);
    if (!got) {
        const auto& failure = got.error();
        // A stopped transfer keeps the transport's own text; a time-out gets the fixed text; any
        // other failure is prefixed with "the request failed: ".
        if (failure.stopped) return std::unexpected(failure.text);
        if (failure.timed_out) return std::unexpected(timed_out(options));
        return std::unexpected(fmt::format("the request failed: {}", failure.text));
    }
    Hop hop;
    hop.response.status = got->head.status;
    hop.response.status_text = std::move(got->head.reason);
    hop.response.headers = std::move(got->head.headers);
    hop.response.body = std::move(got->body);
    hop.response.url = std::move(got->url);
    hop.redirect = std::move(got->redirect);
    return hop;
}

// Removes every header of that name, whatever the case it is spelled in.
void drop_header(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) {
        return support::equals_ascii_case_insensitive(h.first, name);
    });
}

}  // namespace

std::expected<std::string, std::string> allowed_origin(const std::string& url,
                                                       const std::vector<std::string>& origins) {
    auto u = parse(url);
    if (!u) return std::unexpected(std::string("the address is not a valid URL"));
    const auto origin = fmt::format("{}://{}:{}", u->scheme, u->host, u->port);
    if (u->scheme != "https")
        return std::unexpected(fmt::format("{} is not on the allow-list (https only)", origin));
    if (u->has_credentials)
        return std::unexpected(
            fmt::format("{} is not on the allow-list (no user name allowed)", origin));
    for (const auto& allowed : origins) {
        auto a = parse(allowed + "/");
        if (a && a->scheme == u->scheme && a->host == u->host && a->port == u->port) return origin;
    }
    return std::unexpected(fmt::format("{} is not on the allow-list", origin));
}

std::expected<void, std::string> check_headers(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) {
                return token_char(static_cast<unsigned char>(ch));
            }))
            return std::unexpected(std::string("a header name is not valid"));
        // The explicit length of 3 keeps the NUL in the set; without it the literal would end at
        // the NUL and only CR and LF would be searched for.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::unexpected(fmt::format("the value of header {} is not valid", name));
        // Compared without regard to case, so "HOST" or "Content-length" is refused too.
        for (auto forbidden : {"host", "content-length", "transfer-encoding", "connection"})
            if (support::equals_ascii_case_insensitive(name, forbidden))
                return std::unexpected(fmt::format("header {} is set by the transport", name));
    }
    return {};
}

std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request,
                                                    const HttpOptions& options) {
    if (auto ok = check_headers(request.headers); !ok) return std::unexpected(ok.error());
    // One deadline covers the whole chain of hops; each hop receives only what remains of it.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    HttpRequest current = request;
    auto origin = allowed_origin(current.url, options.origins);
    if (!origin) return std::unexpected(origin.error());
    // hops counts the redirects already followed: with max_redirects 10, ten are followed and a
    // redirect in the eleventh answer fails; with 0, the first redirect fails.
    for (int hops = 0;; ++hops) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(timed_out(options));
        auto hop = one_hop(current, options, left);
        if (!hop) return std::unexpected(hop.error());
        // Any answer that is not a redirect is returned as it is, 4xx and 5xx statuses included.
        if (hop->redirect.empty()) return std::move(hop->response);
        if (hops >= options.max_redirects)
            return std::unexpected(std::string("too many redirects"));
        auto next = allowed_origin(hop->redirect, options.origins);
        if (!next) return std::unexpected("redirected: " + next.error());
        // Traced: a POST answered by 302 becomes a GET without body or Content-Type; a PUT
        // answered by 302 keeps its method and body; a HEAD answered by 303 stays HEAD.
        const long status = hop->response.status;
        // As browsers do: 303 turns into GET, and so do 301 and 302 after a POST; the body and
        // its type go with it. Credentials never follow to another origin.
        if ((status == 303 && current.method != "HEAD") ||
            ((status == 301 || status == 302) && current.method == "POST")) {
            current.method = "GET";
            current.body.reset();
            drop_header(current.headers, "Content-Type");
        }
        // The origin texts include the port, so a change of port alone also drops Authorization.
        if (*next != *origin) drop_header(current.headers, "Authorization");
        current.url = hop->redirect;
        origin = std::move(next);
    }
}

}  // namespace shell
