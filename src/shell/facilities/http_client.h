#pragma once
// HTTPS requests for the page, limited to an allow-list of origins. Blocking; the facility
// (http.cpp) runs it on the shell's pool for blocking work. No GTK.
//
// A URL passes when its scheme is https, it carries no user name or password, and its host and
// effective port (the given one, else 443) equal those of one allowed origin; any path and query
// pass. The check uses libcurl's own URL parser, the one the transfer uses, and is made before
// any connection and again for every redirect hop. The transfer and its TLS policy are the
// program's one transport's (support/http_transport.h); headers and bodies are never logged.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;               // sent in this order and spelling
    std::optional<std::string> body;  // none: no body at all
};

struct HttpResponse {
    long status = 0;
    std::string status_text;  // the reason phrase; empty when the server sent none (HTTP/2)
    HeaderList headers;       // of the final answer, in arrival order
    std::string body;
    std::string url;  // where the final answer came from
};

struct HttpOptions {
    std::vector<std::string> origins;  // "https://host[:port]"
    std::string ca_file;  // trusted instead of the development CA (tests); empty: the policy's
    std::chrono::milliseconds timeout = std::chrono::seconds(30);  // for the whole request
    int max_redirects = 10;
};

// "https://host:port" of `url` when the allow-list admits it, else the refusal text.
std::expected<std::string, std::string> allowed_origin(const std::string& url,
                                                       const std::vector<std::string>& origins);

// Header names must be HTTP tokens and values free of CR, LF and NUL; Host, Content-Length,
// Transfer-Encoding and Connection belong to the transport and are refused.
std::expected<void, std::string> check_headers(const HeaderList& headers);

std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request,
                                                    const HttpOptions& options);

}  // namespace shell
