#include "shell/facilities/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

namespace shell {
namespace {

constexpr std::size_t kMaxBody = 32u << 20;  // far above any answer the page expects
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

struct Url {
    std::string scheme, host, port;
    bool has_credentials = false;
};

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlFree>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<Url> parse(const std::string& text) {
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
    out.scheme = lower(*scheme);
    out.host = lower(*host);
    out.port = *port;
    out.has_credentials = part(u.get(), CURLUPART_USER).has_value() ||
                          part(u.get(), CURLUPART_PASSWORD).has_value();
    return out;
}

bool token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
}

struct Transfer {
    HttpResponse response;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const auto n = size * count;
    if (t.response.body.size() + n > kMaxBody) {
        t.too_large = true;
        return 0;
    }
    t.response.body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const auto n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer (after 1xx, or a proxy's CONNECT answer): only the last one counts.
        t.response.headers.clear();
        t.response.status_text.clear();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            auto rest = line.substr(sp + 1);
            auto sp2 = rest.find(' ');
            if (sp2 != std::string_view::npos) t.response.status_text = std::string(rest.substr(sp2 + 1));
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Hop {
    Transfer transfer;
    std::string redirect;  // absolute; empty when the answer is no redirect
};

std::expected<Hop, std::string> one_hop(const HttpRequest& request, const HttpOptions& options,
                                        std::chrono::milliseconds left) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("the HTTP client could not start"));
    CURL* c = curl.get();
    Hop hop;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is checked here instead
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, kSystemCaFolder);
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop.transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop.transfer);

    const auto method = request.method.empty() ? std::string("GET") : request.method;
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method != "GET" || request.body) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's form for a header sent with an empty value.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        raw = curl_slist_append(raw, line.c_str());
    }
    raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip for bodies
    std::unique_ptr<curl_slist, SlistFree> list(raw);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const auto result = curl_easy_perform(c);
    if (hop.transfer.too_large) return std::unexpected(std::string("the answer is too large"));
    if (result != CURLE_OK) {
        if (result == CURLE_OPERATION_TIMEDOUT)
            return std::unexpected(fmt::format("the request timed out after {} s",
                                               options.timeout.count() / 1000.0));
        return std::unexpected(fmt::format("the request failed: {}", curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    hop.transfer.response.status = status;
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    hop.transfer.response.url = effective ? effective : request.url;
    char* location = nullptr;
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        hop.redirect = location;
    return hop;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void drop_header(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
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
        return std::unexpected(fmt::format("{} is not on the allow-list (no user name allowed)", origin));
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
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::unexpected(fmt::format("the value of header {} is not valid", name));
        for (auto forbidden : {"host", "content-length", "transfer-encoding", "connection"})
            if (same_name(name, forbidden))
                return std::unexpected(fmt::format("header {} is set by the transport", name));
    }
    return {};
}

std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request,
                                                    const HttpOptions& options) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return std::unexpected(std::string("the HTTP client could not start"));
    if (auto ok = check_headers(request.headers); !ok) return std::unexpected(ok.error());
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    HttpRequest current = request;
    auto origin = allowed_origin(current.url, options.origins);
    if (!origin) return std::unexpected(origin.error());
    for (int hops = 0;; ++hops) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::unexpected(fmt::format("the request timed out after {} s",
                                               options.timeout.count() / 1000.0));
        auto hop = one_hop(current, options, left);
        if (!hop) return std::unexpected(hop.error());
        if (hop->redirect.empty()) return std::move(hop->transfer.response);
        if (hops >= options.max_redirects)
            return std::unexpected(std::string("too many redirects"));
        auto next = allowed_origin(hop->redirect, options.origins);
        if (!next) return std::unexpected("redirected: " + next.error());
        const long status = hop->transfer.response.status;
        // As browsers do: 303 turns into GET, and so do 301 and 302 after a POST; the body and
        // its type go with it. Credentials never follow to another origin.
        if ((status == 303 && current.method != "HEAD") ||
            ((status == 301 || status == 302) && current.method == "POST")) {
            current.method = "GET";
            current.body.reset();
            drop_header(current.headers, "Content-Type");
        }
        if (*next != *origin) drop_header(current.headers, "Authorization");
        current.url = hop->redirect;
        origin = std::move(next);
    }
}

}  // namespace shell
