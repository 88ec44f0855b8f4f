#pragma once
// The program's one HTTP(S) transport (libcurl). The engine's downloads, the page's HTTP facility
// and the updater all send through here, so the TLS policy is written once:
// - the server's certificate and host name are always verified;
// - trusted are the system's certificate store and, in a development build, the development
//   service's CA that VELMORIAN_DEV_CA_FILE names (a test may name another CA per request);
// - proxies come from the environment; time limits never use signals.
// Nothing here logs a header or a body. Blocking: call it from the pool for blocking work.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;                  // sent in this order and spelling; an empty value is sent
    std::optional<std::string> body;  // none: no body at all
    bool https_only = false;          // else http and https, for redirects too
    long max_redirects = 10;          // followed here; 0: a redirect is the answer
    std::chrono::milliseconds timeout{0};          // the whole transfer; 0: none
    std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
    std::chrono::seconds stall_limit{0};  // below 1 byte/s for this long fails; 0: no check
    bool accept_compressed = false;       // offer every encoding the library can decode
    std::filesystem::path extra_ca;       // trusted instead of the development CA (tests)
};

struct Head {
    long status = 0;
    std::string reason;                   // as the server wrote it; empty without one (HTTP/2)
    Headers headers;                      // of this answer, in arrival order
    std::optional<std::uint64_t> length;  // the announced body length, when known
};

// The head of an answer, built from its lines as the library hands them over (line ends
// included or not). A status line starts a new answer: after a 1xx one, or after a redirect that
// is being followed.
struct HeadReader {
    Head head;
    bool saw_location = false;
    // Takes one line; true when it is the blank line that ends a head.
    bool take(std::string_view line);
};

// Where the final answer goes (answers to redirects that are followed, and 1xx answers, are not
// final): on_head once, then on_body for each piece of the body as it arrives. A text either
// returns stops the transfer and becomes the failure's text.
struct Sink {
    std::function<std::optional<std::string>(const Head&)> on_head;
    std::function<std::optional<std::string>(std::string_view)> on_body;
};

struct Answer {
    Head head;
    std::string url;       // where the final answer came from
    std::string redirect;  // the absolute target of a redirect that was not followed, else empty
};

struct Failure {
    std::string text;      // the library's own text, or the sink's
    bool stopped = false;  // the sink's text
    bool timed_out = false;
    bool answered = false;  // the final answer's head had arrived
};

// Keeps the open connections (and the name and TLS session caches) from one request to the
// next. Each request still gets a transfer handle of its own: a reused one carries state of the
// previous answer into the next, and this system's libcurl then reads a freed header record when
// an answer's first header line is a continuation. One request at a time.
class Session {
  public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void* share() const { return share_; }

  private:
    void* share_;  // CURLSH*
};

// Sends one request; `session` keeps connections for the next request (none: a fresh handle).
std::expected<Answer, Failure> send(const Request& request, const Sink& sink,
                                    Session* session = nullptr);

struct Response {
    Head head;
    std::string body;
    std::string url;
    std::string redirect;
};

// send() collecting the body, at most `max_body` bytes ("the answer is too large" beyond).
std::expected<Response, Failure> fetch(const Request& request, Session* session = nullptr,
                                       std::size_t max_body = std::size_t{64} << 20);

// The standard reason phrase of a status code, "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);

}  // namespace support::http
