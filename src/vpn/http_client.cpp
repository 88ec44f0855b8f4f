#include "vpn/http_client.h"

#include <curl/curl.h>

#include <string_view>

namespace vpn {
namespace {

// libcurl must be initialised once before any thread uses it.
void ensure_curl() {
    static const bool ready = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)ready;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

std::expected<HttpAnswer, std::string> perform(CURL* curl, std::string& body, char* errbuf) {
    body.clear();
    errbuf[0] = '\0';
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(body);
    return answer;
}

void common_options(CURL* curl, std::string* body, char* errbuf) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

}  // namespace

std::expected<HttpAnswer, std::string> http_get(const HttpGet& request) {
    ensure_curl();
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(std::string("cannot create the HTTP client"));
    std::string body;
    char errbuf[CURL_ERROR_SIZE];
    common_options(curl, &body, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    std::string ca = request.extra_ca_file.string();
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    HeaderList headers;
    // "Name;" is how the HTTP library sends a header with an empty value ("Name:" drops it).
    for (auto& [name, value] : request.headers)
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    auto answer = perform(curl, body, errbuf);
    curl_easy_cleanup(curl);
    return answer;
}

PooledHttpClient::PooledHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {
    ensure_curl();
}

PooledHttpClient::~PooledHttpClient() {
    for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

std::expected<HttpAnswer, std::string> PooledHttpClient::get(const std::string& url,
                                                             const std::vector<std::string>& headers) {
    CURL* curl = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            curl = static_cast<CURL*>(idle_.back());
            idle_.pop_back();
        }
    }
    if (!curl) {
        curl = curl_easy_init();
        if (!curl) return std::unexpected(std::string("cannot create the HTTP client"));
    }
    std::string body;
    char errbuf[CURL_ERROR_SIZE];
    common_options(curl, &body, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    HeaderList list;
    for (auto& h : headers) list.add(h);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
    auto answer = perform(curl, body, errbuf);
    // The header list dies with this call; the handle must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(curl);
    }
    return answer;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace vpn
