/*
 * Runs one HTTP(S) transfer through a libcurl easy handle and reports the final answer to a Sink.
 * send configures the handle; during curl_easy_perform, libcurl calls on_header and on_body with
 * one shared Transfer. HeadReader restarts at every status line, so only the head of the last
 * answer is passed on, and body bytes before it are dropped. A sink callback that returns a
 * message stops the transfer. fetch builds on send with a sink that gathers the body in memory up
 * to a limit. Session lets consecutive sends reuse connections, DNS results and TLS sessions.
 */
#include "support/http_transport.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/text.h"

namespace support::http {
namespace {

bool library_ready() {
    // curl_global_init runs once, on the first call. A failure is remembered, and Session and send
    // then get no handles.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The CA trusted besides the system store: the request's own, else the development service's
// in a development build.
std::string extra_ca(const Request& request) {
    if (!request.extra_ca.empty()) return request.extra_ca.string();
#ifdef VELMORIAN_DEV_SERVICE
    // The variable is consulted only when the request names no CA, and an empty value counts as
    // unset.
    if (const char* file = std::getenv("VELMORIAN_DEV_CA_FILE"); file && *file) return file;
#endif
    return {};
}

// The system store is the library's own default bundle and folder, which a reset handle has set;
// an extra CA goes in beside them as a blob, since naming it as the CA file would replace the
// default bundle. An extra CA that cannot be read is an error, not a silent fallback.
std::optional<std::string> apply_tls_policy(CURL* c, const Request& request) {
    // Peer and host name checks are switched on for every request.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto ca = extra_ca(request);
    if (ca.empty()) return std::nullopt;
    std::ifstream in(ca, std::ios::binary);
    std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened and an empty file both leave pem empty and end here.
    if (pem.empty()) return "cannot read the CA file " + ca;
    // CURL_BLOB_COPY makes the library keep its own copy, so pem may go when this returns.
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    if (curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK)
        return "this libcurl cannot trust a CA beside the system store";
    return std::nullopt;
}

bool is_followed_redirect(long status) {
    // Only these count as followed redirects; 300 and 304 are always final answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one transfer, shared by the header and body callbacks.
struct Transfer {
    const Request& request;
    const Sink& sink;
    CURL* curl;
    HeadReader reader;
    // Set once the head handed to the sink has been seen. Body bytes before that belong to earlier
    // answers.
    bool final_head = false;
    // The message of the sink callback that ended the transfer. Once it is set, both callbacks
    // return 0.
    std::optional<std::string> stopped;
};

// Called once per header line of every answer, including followed redirects. Returning anything
// other than n makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.reader.take(std::string_view(data, n))) return n;
    // The end of a head. Informational answers and redirects being followed are not final.
    Head& head = t.reader.head;
    // A "100 Continue" head ends here, but the real answer follows it.
    if (head.status < 200) return n;
    // A 302 with a Location is skipped because libcurl moves on. Without a Location, or with
    // redirects off, it is final.
    if (t.request.max_redirects > 0 && t.reader.saw_location && is_followed_redirect(head.status))
        return n;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Without a Content-Length the length stays -1, and head.length keeps its default.
    if (length >= 0) head.length = static_cast<std::uint64_t>(length);
    t.final_head = true;
    if (t.sink.on_head) t.stopped = t.sink.on_head(head);
    return t.stopped ? 0 : n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t.final_head) return n;  // the body of an answer that is not the final one
    // A stop makes perform fail with a write error; send then reports the sink's message instead.
    if (t.sink.on_body) t.stopped = t.sink.on_body(std::string_view(data, n));
    return t.stopped ? 0 : n;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

// Returns true only on the blank line that ends a head. "HTTP/1.1 404 Not Found" gives status 404
// and reason "Not Found". "HTTP/2 200" has nothing past the code, so the reason stays empty.
bool HeadReader::take(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new answer, discarding the headers of any earlier 1xx or redirect
        // answer.
        head = Head{};
        saw_location = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const auto rest = line.substr(space + 1);
            head.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            if (rest.size() > 4) head.reason = std::string(rest.substr(4));
        }
        return false;
    }
    if (line.empty()) return true;
    const auto colon = line.find(':');
    // Lines with no name before a colon are skipped rather than failing the head.
    if (colon == std::string_view::npos || colon == 0) return false;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const auto name = line.substr(0, colon);
    if (equals_ascii_case_insensitive(name, "location")) saw_location = true;
    // Repeated names are kept as separate entries in arrival order.
    head.headers.emplace_back(std::string(name), std::string(value));
    return false;
}

// If the global init or curl_share_init fails, share_ stays null and send works without sharing.
Session::Session() : share_(library_ready() ? curl_share_init() : nullptr) {
    if (!share_) return;
    // One request at a time, so the share needs no locks.
    for (const auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, data);
}
Session::~Session() {
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::expected<Answer, Failure> send(const Request& request, const Sink& sink, Session* session) {
    std::unique_ptr<CURL, EasyFree> handle(library_ready() ? curl_easy_init() : nullptr);
    auto* c = handle.get();
    if (!c)
        return std::unexpected(Failure{curl_easy_strerror(CURLE_FAILED_INIT), false, false, false});
    if (session && session->share()) curl_easy_setopt(c, CURLOPT_SHARE, session->share());

    Transfer t{request, sink, c, HeadReader{}, false, std::nullopt};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    // https_only covers the first URL and every redirect target, so a redirect to http fails.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    // With max_redirects 0 nothing is followed. The redirect answer becomes the final one and its
    // target is reported in answer.redirect.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    if (auto refused = apply_tls_policy(c, request))
        return std::unexpected(Failure{*refused, false, false, false});
    // Keeps libcurl from using signals for its timeouts, which threaded programs need.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no answer
    // Zero or negative durations leave the library's own default in place.
    if (request.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count()));
    if (request.stall_limit.count() > 0) {
        // Less than one byte per second, sustained for stall_limit's count (read by the library as
        // seconds), aborts the transfer.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
    }
    // The empty string offers every encoding the library can decode, so the sink sees decoded
    // bytes.
    if (request.accept_compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    // HEAD needs NOBODY. A GET with a body needs CUSTOMREQUEST, because POSTFIELDS alone turns it
    // into POST. A plain GET sets neither.
    if (method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method != "GET" || request.body)
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request.body) {
        // POSTFIELDS is not copied. The body is read from request during perform, and request is
        // referenced throughout send.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        // An explicit size lets the body be empty or contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is the library's form of a header sent with an empty value ("Name:" drops it).
        const auto line = value.empty() ? name + ";" : name + ": " + value;
        raw = curl_slist_append(raw, line.c_str());
    }
    if (request.body) raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip
    std::unique_ptr<curl_slist, SlistFree> headers(raw);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // Blocks until the transfer ends; both callbacks run inside this call on this thread.
    const CURLcode code = curl_easy_perform(c);
    // The handle outlives the header list and the error buffer; nothing of them stays referenced.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    // This check comes before `code`, since a sink stop surfaces as a write error. Failure's flags
    // here mark a sink stop, a timeout, and whether the final head had reached the sink.
    if (t.stopped) return std::unexpected(Failure{*t.stopped, true, false, t.final_head});
    if (code != CURLE_OK) {
        return std::unexpected(
            Failure{error[0] ? std::string(error) : std::string(curl_easy_strerror(code)), false,
                    code == CURLE_OPERATION_TIMEDOUT, t.final_head});
    }
    // A transfer can succeed without any final head, for example when the connection closes after
    // headers that never ended.
    if (!t.final_head) return std::unexpected(Failure{"no response", false, false, false});
    Answer answer;
    answer.head = std::move(t.reader.head);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // After followed redirects this is the last URL fetched.
    answer.url = effective ? effective : request.url;
    char* location = nullptr;
    // Filled only when redirects were not followed and the final answer is one of the redirect
    // codes.
    if (request.max_redirects == 0 && is_followed_redirect(answer.head.status) &&
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        answer.redirect = location;
    return answer;
}

std::expected<Response, Failure> fetch(const Request& request, Session* session,
                                       std::size_t max_body) {
    Response response;
    Sink sink;
    sink.on_body = [&](std::string_view piece) -> std::optional<std::string> {
        // With max_body 10, pieces of 6 and 6 bytes reach 12 > 10 on the second. The transfer
        // stops, and send reports this message as a sink stop.
        if (response.body.size() + piece.size() > max_body) return "the answer is too large";
        response.body.append(piece);
        return std::nullopt;
    };
    auto answer = send(request, sink, session);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The body is already in response; only the head and URLs are moved over.
    response.head = std::move(answer->head);
    response.url = std::move(answer->url);
    response.redirect = std::move(answer->redirect);
    return response;
}

// Maps a status code to its standard reason text. Codes not listed, such as 306 or 425, get the
// default text.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace support::http
