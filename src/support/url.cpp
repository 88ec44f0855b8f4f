// The URL Standard's basic URL parser for absolute URLs (no base URL, no state override), its
// serialiser, and the application/x-www-form-urlencoded parser.
//
// The parser works on bytes: every byte of a non-ASCII UTF-8 sequence falls into every
// percent-encode set, so encoding byte by byte gives what encoding code point by code point
// would. Hosts are handled in url_host.cpp.
#include "support/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "support/text.h"
#include "support/url_host_p.h"

namespace support {
namespace {

using url_detail::append_maybe_encoded;

// Error texts raised here; failures from parse_host are passed on with their own text.
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

// Percent-encode sets as byte tables; bytes 0x7F and above are in every set.
enum class EncodeSet : std::uint8_t { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// One row of 256 flags per EncodeSet, indexed by the enum's value; a set flag marks a byte as
// belonging to that set.
struct EncodeTables {
    std::array<std::array<bool, 256>, 6> in_set{};
};

// Evaluated at compile time into kTables. Every row starts with 00..1F and 7F..FF, and then each
// set adds its own bytes.
constexpr EncodeTables make_tables() {
    EncodeTables t;
    auto add = [&](EncodeSet set, std::string_view chars) {
        for (const char ch : chars)
            t.in_set[static_cast<int>(set)][static_cast<unsigned char>(ch)] = true;
    };
    for (int set = 0; set < 6; ++set) {
        for (int b = 0; b < 256; ++b) t.in_set[set][b] = b <= 0x1F || b >= 0x7F;
    }
    add(EncodeSet::kFragment, " \"<>`");
    // These four sets share these bytes, and path and userinfo then share "?`{}", so the userinfo
    // row ends up holding all three groups plus its own.
    for (const auto set :
         {EncodeSet::kQuery, EncodeSet::kSpecialQuery, EncodeSet::kPath, EncodeSet::kUserinfo}) {
        add(set, " \"#<>");
    }
    add(EncodeSet::kSpecialQuery, "'");
    for (const auto set : {EncodeSet::kPath, EncodeSet::kUserinfo}) add(set, "?`{}");
    add(EncodeSet::kUserinfo, "/:;=@[\\]^|");
    return t;
}

constexpr EncodeTables kTables = make_tables();

// Passes the byte, together with whether its set's row flags it, on to append_maybe_encoded.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    append_maybe_encoded(out, c, kTables.in_set[static_cast<int>(set)][c]);
}

// These take int so that kEof (-1) is neither a letter nor a digit.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// file and non-special schemes have no default; kPort compares against this to drop an explicit
// default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// "%2e" in any case counts as a dot, so "%2E%2e" is a double dot too.
bool is_single_dot(std::string_view s) {
    return s == "." || equals_ascii_case_insensitive(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ascii_case_insensitive(s, ".%2e") ||
           equals_ascii_case_insensitive(s, "%2e.") || equals_ascii_case_insensitive(s, "%2e%2e");
}

// The second character may be ':' or '|', so both "c:" and "C|" qualify.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere. The result
// views `input`, or `storage` when something had to be removed from the middle.
std::string_view preprocess(std::string_view input, std::string& storage) {
    // Bytes are compared as unsigned, so only 00..20 are trimmed; UTF-8 bytes 80..FF never are.
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    input = input.substr(begin, end - begin);
    bool clean = true;
    for (const char c : input) clean = clean && c != '\t' && c != '\n' && c != '\r';
    // Fast path: nothing to drop inside, so no copy is made and storage stays empty.
    if (clean) return input;
    storage.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
    return storage;
}

enum class State {
    kSchemeStart,
    kScheme,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kPathOrAuthority,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
};

constexpr int kEof = -1;

// Single-pass state machine over the preprocessed bytes. buffer_ gathers the current token
// (scheme, authority, host or path segment); a state that hands a byte on to the next state steps
// p back so the loop's ++p reads it again.
class Parser {
  public:
    // `input` must outlive the parser.
    explicit Parser(std::string_view input) : in_(input) { buffer_.reserve(input.size()); }

    std::expected<Url, std::string> run() {
        State state = State::kSchemeStart;
        // One step past the end is the end-of-input code point, which every state sees once.
        for (std::size_t p = 0; p <= in_.size(); ++p) {
            const int c = at(p);
            switch (state) {
                case State::kSchemeStart:
                    // The first byte must be a letter: "1http:" fails.
                    if (!is_ascii_alpha(c)) return fail(kRelativeWithoutBase);
                    buffer_.push_back(ascii_lower(static_cast<char>(c)));
                    state = State::kScheme;
                    break;

                case State::kScheme:
                    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' ||
                        c == '.') {
                        buffer_.push_back(ascii_lower(static_cast<char>(c)));
                    } else if (c == ':') {
                        // The scheme was lower-cased as it was read, so "HTTP:" gives "http".
                        url_.scheme = buffer_;
                        buffer_.clear();
                        special_ = is_special_scheme(url_.scheme);
                        // file is tested first because it is also special.
                        if (url_.scheme == "file") {
                            state = State::kFile;
                        } else if (special_) {
                            state = State::kSpecialAuthoritySlashes;
                        } else if (at(p + 1) == '/') {
                            state = State::kPathOrAuthority;
                            ++p;
                        } else {
                            // No slash after the colon, as in "mailto:a@b": the rest is an opaque
                            // path.
                            url_.opaque_path = true;
                            state = State::kOpaquePath;
                        }
                    } else {
                        // Without a base URL, a text that does not start with a scheme cannot be
                        // parsed.
                        return fail(kRelativeWithoutBase);
                    }
                    break;

                case State::kSpecialAuthoritySlashes:
                    state = State::kSpecialAuthorityIgnoreSlashes;
                    // "//" is consumed whole; otherwise the byte is read again by the next state,
                    // which skips any run of '/' and '\\', so "http:h" and "http:\\\\h" both reach
                    // the authority.
                    if (c == '/' && at(p + 1) == '/') {
                        ++p;
                    } else {
                        --p;
                    }
                    break;

                case State::kSpecialAuthorityIgnoreSlashes:
                    if (c != '/' && c != '\\') {
                        state = State::kAuthority;
                        --p;
                    }
                    break;

                case State::kPathOrAuthority:
                    if (c == '/') {
                        state = State::kAuthority;
                    } else {
                        state = State::kPath;
                        --p;
                    }
                    break;

                case State::kAuthority:
                    if (c == '@') {
                        take_userinfo();
                    } else if (ends_authority(c)) {
                        if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
                        p -= buffer_.size() + 1;
                        buffer_.clear();
                        state = State::kHost;
                    } else {
                        buffer_.push_back(static_cast<char>(c));
                    }
                    break;

                case State::kHost:
                    // Colons between '[' and ']' belong to the host, so "[::1]:8080" splits only
                    // at the last colon.
                    if (c == ':' && !inside_brackets_) {
                        if (buffer_.empty()) return fail(kEmptyHost);
                        if (auto err = set_host(); !err.empty()) return fail(err);
                        state = State::kPort;
                    } else if (ends_authority(c)) {
                        --p;
                        // Only special schemes need a host that is not empty.
                        if (special_ && buffer_.empty()) return fail(kEmptyHost);
                        if (auto err = set_host(); !err.empty()) return fail(err);
                        state = State::kPathStart;
                    } else {
                        if (c == '[') inside_brackets_ = true;
                        if (c == ']') inside_brackets_ = false;
                        buffer_.push_back(static_cast<char>(c));
                    }
                    break;

                case State::kPort:
                    if (is_ascii_digit(c)) {
                        port_digits_ = true;
                        port_value_ = port_value_ * 10 + static_cast<std::uint32_t>(c - '0');
                        // The check comes after each digit, so the value never exceeds 655359
                        // before failing.
                        if (port_value_ > 65535) return fail(kInvalidPort);
                    } else if (ends_authority(c)) {
                        if (port_digits_) {
                            const auto port = static_cast<std::uint16_t>(port_value_);
                            if (default_port(url_.scheme) != port) url_.port = port;
                        }
                        state = State::kPathStart;
                        --p;
                    } else {
                        return fail(kInvalidPort);
                    }
                    break;

                case State::kFile:
                    // file URLs always have a host; it stays empty unless kFileHost sets one.
                    url_.host = std::string();
                    [[fallthrough]];
                case State::kFileSlash:
                    // A slash leads on towards the host; anything else starts the path.
                    if (c == '/' || c == '\\') {
                        // "file:" and one slash go to kFileSlash, and a second slash to kFileHost;
                        // "file:x" and "file:/x" start the path instead.
                        state = state == State::kFile ? State::kFileSlash : State::kFileHost;
                    } else {
                        state = State::kPath;
                        --p;
                    }
                    break;

                case State::kFileHost:
                    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                        --p;
                        if (is_windows_drive_letter(buffer_)) {
                            // "file://C:/": the drive letter is the first path segment; buffer
                            // carries it.
                            state = State::kPath;
                        } else if (buffer_.empty()) {
                            url_.host = std::string();
                            state = State::kPathStart;
                        } else {
                            auto host = url_detail::parse_host(buffer_, false);
                            if (!host) return fail(host.error());
                            // "localhost" is stored as an empty host.
                            if (*host == "localhost") host->clear();
                            url_.host = std::move(*host);
                            buffer_.clear();
                            state = State::kPathStart;
                        }
                    } else {
                        buffer_.push_back(static_cast<char>(c));
                    }
                    break;

                case State::kPathStart:
                    if (special_) {
                        state = State::kPath;
                        if (c != '/' && c != '\\') --p;
                    } else if (start_query_or_fragment(c, p, state)) {
                    } else if (c != kEof) {
                        state = State::kPath;
                        if (c != '/') --p;
                    }
                    break;

                case State::kPath:
                    // Backslash separates segments only in special URLs.
                    if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
                        end_path_segment(c);
                        // For '/' or the end nothing starts, and the state stays kPath.
                        start_query_or_fragment(c, p, state);
                    } else {
                        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
                    }
                    break;

                case State::kOpaquePath:
                    if (!start_query_or_fragment(c, p, state) && c != kEof) {
                        // Opaque-path bytes go straight into url_.path, and only the C0 set is
                        // encoded.
                        append_encoded(url_.path, static_cast<unsigned char>(c), EncodeSet::kC0);
                    }
                    break;

                case State::kQuery: {
                    // The whole query in one go: only '#' or the end leaves this state.
                    const std::size_t end = std::min(in_.find('#', p), in_.size());
                    const EncodeSet set = special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
                    for (; p < end; ++p) {
                        append_encoded(*url_.query, static_cast<unsigned char>(in_[p]), set);
                    }
                    // At a '#', the fragment starts and the loop's ++p skips the '#'. At the end,
                    // p equals the size and the loop stops after ++p.
                    if (p < in_.size()) start_query_or_fragment('#', p, state);
                    break;
                }

                case State::kFragment:
                    for (; p < in_.size(); ++p) {
                        append_encoded(*url_.fragment, static_cast<unsigned char>(in_[p]),
                                       EncodeSet::kFragment);
                    }
                    break;
            }
        }
        // url_ is moved out, so a Parser runs only once.
        return std::move(url_);
    }

  private:
    // Bytes come back as 0..255, so none is mistaken for kEof.
    int at(std::size_t p) const {
        return p < in_.size() ? static_cast<unsigned char>(in_[p]) : kEof;
    }

    // The code points that end an authority, a host or a port.
    bool ends_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }

    // '?' starts the query and '#' the fragment; false for anything else.
    bool start_query_or_fragment(int c, std::size_t p, State& state) {
        if (c == '?') {
            url_.query.emplace().reserve(in_.size() - p);
            state = State::kQuery;
        } else if (c == '#') {
            url_.fragment.emplace().reserve(in_.size() - p);
            state = State::kFragment;
        } else {
            return false;
        }
        return true;
    }

    static std::unexpected<std::string> fail(std::string_view text) {
        return std::unexpected(std::string(text));
    }

    // An '@' in the authority: everything before it is user information. A second '@' belongs
    // to the user information too, so the earlier one is kept, encoded.
    void take_userinfo() {
        if (at_sign_seen_) {
            (password_token_seen_ ? url_.password : url_.username) += "%40";
        }
        at_sign_seen_ = true;
        for (const char ch : buffer_) {
            // Only the first ':' splits; later ones go into the password and are encoded by the
            // userinfo set.
            if (ch == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username,
                           static_cast<unsigned char>(ch), EncodeSet::kUserinfo);
        }
        buffer_.clear();
    }

    // Returns an error text, or an empty text when the host was set.
    std::string set_host() {
        // Hosts of non-special schemes are parsed as opaque.
        auto host = url_detail::parse_host(buffer_, !special_);
        if (!host) return std::move(host.error());
        url_.host = std::move(*host);
        buffer_.clear();
        return {};
    }

    // The path is kept serialised: each segment is written with its leading '/'.
    void shorten_path() {
        // A file path that is just "/C:" keeps its drive letter.
        if (url_.scheme == "file" && url_.path.size() == 3 &&
            url_.path.find('/', 1) == std::string::npos &&
            is_normalized_windows_drive_letter(std::string_view(url_.path).substr(1))) {
            return;
        }
        const std::size_t slash = url_.path.rfind('/');
        // "/a/b" becomes "/a", and "/a" becomes an empty path.
        if (slash != std::string::npos) url_.path.erase(slash);
    }

    void end_path_segment(int c) {
        const bool slash = c == '/' || (special_ && c == '\\');
        if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path.push_back('/');
        } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.push_back('/');
        } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
                buffer_[1] = ':';
            url_.path.push_back('/');
            url_.path += buffer_;
        }
        buffer_.clear();
    }

    // Views the input or preprocess's storage, which parse_url keeps alive for as long as run
    // lasts.
    std::string_view in_;
    Url url_;
    std::string buffer_;
    bool special_ = false;
    bool at_sign_seen_ = false;
    bool password_token_seen_ = false;
    // Tracks '[' and ']' so kHost knows whether a ':' starts the port.
    bool inside_brackets_ = false;
    bool port_digits_ = false;
    // Accumulates the port digits; port_digits_ tells "h:" apart from "h:0".
    std::uint32_t port_value_ = 0;
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out;
    // The 16 covers the separators and up to five port digits.
    out.reserve(scheme.size() + username.size() + password.size() + path.size() + 16 +
                (host ? host->size() : 0) + (query ? query->size() + 1 : 0) +
                (fragment ? fragment->size() + 1 : 0));
    out += scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        // User information is written only when one part is not empty; username "" with password
        // "p" gives ":p@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += *host;
        // port is set only when it differs from the scheme's default.
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
    } else if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        // Without "/." the empty first segment would read back as an authority.
        out += "/.";
    }
    out += path;
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::expected<std::string, std::string> resolvable_host(std::string_view host) {
    // Only a host holding '%' goes through parse_host; any other host is returned unchanged.
    if (host.find('%') == std::string_view::npos) return std::string(host);
    return url_detail::parse_host(host, /*opaque=*/false);
}

std::expected<Url, std::string> parse_url(std::string_view input) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Checked before parsing so that every length the parser handles fits in 32 bits.
    if (input.size() > kMax) return std::unexpected(std::string(kTooLong));
    std::string storage;
    auto url = Parser(preprocess(input, storage)).run();
    // Percent-encoding can triple the length; the serialised form must still fit in 32 bits.
    if (url && url->scheme.size() + url->username.size() + url->password.size() + url->path.size() +
                       (url->host ? url->host->size() : 0) + (url->query ? url->query->size() : 0) +
                       (url->fragment ? url->fragment->size() : 0) + 16 >
                   kMax) {
        return std::unexpected(std::string(kTooLong));
    }
    return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // One pair per '&'-separated piece at most; empty pieces are skipped below.
    pairs.reserve(static_cast<std::size_t>(std::count(input.begin(), input.end(), '&')) + 1);
    const auto decode = [](std::string_view raw) {
        std::string bytes = url_detail::percent_decode(raw, true);
        // Decoded bytes that are not valid UTF-8 are repaired lossily.
        return is_valid_utf8(bytes) ? bytes : utf8_lossy(bytes);
    };
    std::size_t start = 0;
    // The `<=` lets an empty input or a trailing '&' end on an empty piece, which adds nothing:
    // "a=1&&b" gives (a, 1) and (b, "").
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first '=' splits: "a=b=c" gives (a, "b=c").
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(decode(piece), std::string());
            } else {
                pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace support
