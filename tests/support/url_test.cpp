/*
 * Tests support::parse_url and parse_form_urlencoded. A differential run feeds a corpus to a Node
 * script and compares every result; further tables check exact error texts and components, keeping
 * absent parts apart from empty ones. Other cases cover dot segments, international hosts and very
 * large inputs. parse_url's result offers has_value(), value() and error(), the last being a
 * message text that is compared verbatim.
 */
#include "support/url.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using support::parse_form_urlencoded;
using support::parse_url;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Built from the source-directory macro, so the tests find their data files regardless of the
// working directory.
const std::string kDataDir = std::string(VELMORIAN_SOURCE_DIR) + "/tests/support/data";

// Runs the command through the shell and collects all of its standard output in 64 KiB reads until
// fread returns 0. pclose is the deleter, so the pipe is closed on every return. A failed popen
// gives an empty text, which the caller reports as node missing.
std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 65536> chunk{};
    std::size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) out.append(chunk.data(), n);
    return out;
}

// One input per line; blank lines and lines starting with '#' are skipped. A line starting with
// '"' is a JSON string literal, which lets the corpus hold inputs a raw line cannot, such as ones
// with newlines or a leading quote.
std::vector<std::string> read_corpus(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> inputs;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        inputs.push_back(line[0] == '"' ? nlohmann::json::parse(line).get<std::string>() : line);
    }
    return inputs;
}

// Renders pairs as a JSON array of two-element arrays for failure messages.
std::string describe(const Pairs& pairs) { return nlohmann::json(pairs).dump(); }

// Every corpus input is parsed by Node's URL and URLSearchParams and by ours; the outcome, the
// serialised URL and each component the share-link readers use must agree.
TEST(UrlDifferential, MatchesNodeOnCorpus) {
    const std::string corpus = kDataDir + "/url_corpus.txt";
    const auto inputs = read_corpus(corpus);
    ASSERT_FALSE(inputs.empty());
    // Both paths are wrapped in single quotes for the shell, so they must not contain one
    // themselves.
    const std::string output =
        run_command("node '" + kDataDir + "/url_reference.mjs' '" + corpus + "'");
    ASSERT_FALSE(output.empty()) << "node produced no output (is node installed?)";
    const auto reference = nlohmann::json::parse(output);
    // The script answers with one JSON object per input, in corpus order, so results are matched
    // by index.
    ASSERT_EQ(reference.size(), inputs.size());

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& expected = reference[i];
        const std::string& input = inputs[i];
        // The echoed input catches the script and read_corpus decoding a line differently, which
        // would otherwise compare unrelated results.
        ASSERT_EQ(expected.at("input").get<std::string>(), input) << "corpus read differently";
        const auto url = parse_url(input);
        const std::string shown = nlohmann::json(input).dump();
        if (!expected.at("ok").get<bool>()) {
            // gtest builds the streamed message only when the expectation fails, that is when url
            // holds a value, so url->href() is reached only then.
            EXPECT_FALSE(url.has_value())
                << shown << " parsed as " << url->href() << "; Node rejects it";
            continue;
        }
        if (!url) {
            ADD_FAILURE() << shown << " failed with \"" << url.error() << "\"; Node gives "
                          << expected.at("href").get<std::string>();
            continue;
        }
        EXPECT_EQ(url->href(), expected.at("href").get<std::string>()) << shown;
        EXPECT_EQ(url->scheme, expected.at("scheme").get<std::string>()) << shown;
        EXPECT_EQ(url->username, expected.at("username").get<std::string>()) << shown;
        EXPECT_EQ(url->password, expected.at("password").get<std::string>()) << shown;
        // Node reports an absent host or port as an empty text, so nullopt maps to "" before
        // comparing, and the port is compared as decimal text.
        EXPECT_EQ(url->host.value_or(""), expected.at("host").get<std::string>()) << shown;
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "",
                  expected.at("port").get<std::string>())
            << shown;
        // An absent query is parsed as the empty string and gives no pairs, as URLSearchParams
        // does.
        const Pairs pairs = parse_form_urlencoded(url->query.value_or(""));
        const Pairs node_pairs = expected.at("query").get<Pairs>();
        EXPECT_EQ(pairs, node_pairs)
            << shown << ": ours " << describe(pairs) << ", Node " << describe(node_pairs);
    }
}

struct ErrorCase {
    const char* input;
    const char* error;
};

TEST(UrlErrors, ExactTexts) {
    const ErrorCase cases[] = {
        {"", "relative URL without a base"},
        {"example.com", "relative URL without a base"},
        {"//host/path", "relative URL without a base"},
        {"1vless://u@h", "relative URL without a base"},
        {"://h", "relative URL without a base"},
        {"http://", "empty host"},
        {"http:", "empty host"},
        {"https://user@/", "empty host"},
        {"vless://uuid@", "empty host"},
        {"vless://uuid@:443", "empty host"},
        {"foo://:1", "empty host"},
        {"http://%C2%AD/", "empty host"},
        {"vless://u@h:65536", "invalid port number"},
        {"vless://u@h:99999999999999999999999", "invalid port number"},
        {"vless://u@h:44a", "invalid port number"},
        {"vless://u@h:-1", "invalid port number"},
        {"http://h: 80", "invalid port number"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://256.0.0.1/", "invalid IPv4 address"},
        {"http://4294967296/", "invalid IPv4 address"},
        {"http://1.2.3.09/", "invalid IPv4 address"},
        {"http://a.0x1/", "invalid IPv4 address"},
        {"vless://u@[::1", "invalid IPv6 address"},
        {"vless://u@[1::2::3]", "invalid IPv6 address"},
        {"vless://u@[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
        {"vless://u@[::256.0.0.1]", "invalid IPv6 address"},
        {"vless://u@[::01.2.3.4]", "invalid IPv6 address"},
        {"http://[]", "invalid IPv6 address"},
        {"vless://u@ho st", "invalid domain character"},
        {"vless://u@ho<st", "invalid domain character"},
        {"vless://u@ho^st", "invalid domain character"},
        {"vless://u@ho]st", "invalid domain character"},
        {"http://a%25b/", "invalid domain character"},
        {"http://%00.com/", "invalid domain character"},
        {"http://a<b/", "invalid domain character"},
        {"http://%zz/", "invalid domain character"},
        {"http://xn--ab--c.com/", "invalid international domain name"},
        {"http://a\u200Cb.com/", "invalid international domain name"},
        {"http://%ff.com/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        // A successful parse is itself the failure here, reported with the serialised URL.
        if (url) {
            ADD_FAILURE() << c.input << " parsed as " << url->href();
            continue;
        }
        EXPECT_EQ(url.error(), c.error) << c.input;
    }
}

struct ComponentCase {
    const char* input;
    const char* scheme;
    const char* username;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// What the share-link readers rely on, including the difference between an absent and an
// empty host, query or fragment (Node shows both as empty texts).
TEST(UrlComponents, Table) {
    // Default ports, including the zero-padded "0080", become nullopt, while port 0 on a
    // non-special scheme is kept. Special schemes get "/" for an empty path. Without "//", as in
    // "vless:u@host", there is no host and the rest is path. The scheme is lowered, but a
    // non-special host keeps its case and the username keeps its escapes. With two '@' the last
    // one splits, and the earlier one is escaped into the username.
    const ComponentCase cases[] = {
        {"VLESS://Uu%41id@Ex.COM:0?a=1#f", "vless", "Uu%41id", "Ex.COM", 0, "", "a=1", "f"},
        {"vless://u@[2001:DB8::1]:443/p", "vless", "u", "[2001:db8::1]", 443, "/p", {}, {}},
        {"vless:u@host", "vless", "", {}, {}, "u@host", {}, {}},
        {"vless://u@h?#", "vless", "u", "h", {}, "", "", ""},
        {"foo://", "foo", "", "", {}, "", {}, {}},
        {"https://h:443", "https", "", "h", {}, "/", {}, {}},
        {"http://h:0080/", "http", "", "h", {}, "/", {}, {}},
        {"http://h:8080", "http", "", "h", 8080, "/", {}, {}},
        {"file:///C:/a/../..", "file", "", "", {}, "/C:/", {}, {}},
        {"hy2://a@b@[::ffff:1.2.3.4]", "hy2", "a%40b", "[::ffff:102:304]", {}, "", {}, {}},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.input;
        EXPECT_EQ(url->username, c.username) << c.input;
        EXPECT_EQ(url->host, c.host) << c.input;
        EXPECT_EQ(url->port, c.port) << c.input;
        EXPECT_EQ(url->path, c.path) << c.input;
        EXPECT_EQ(url->query, c.query) << c.input;
        EXPECT_EQ(url->fragment, c.fragment) << c.input;
        // special() must hold for exactly http, https and file among these schemes.
        EXPECT_TRUE(url->special() == (std::string_view(c.scheme) == "https" ||
                                       std::string_view(c.scheme) == "http" ||
                                       std::string_view(c.scheme) == "file"))
            << c.input;
    }
}

// Dot segments, including the cases Node 20 serialises differently from the Standard (there a
// ".." that empties a non-special path leaves no "/", and paths after an empty host keep their
// dot segments).
TEST(UrlPaths, DotSegments) {
    // Percent-encoded dots count as dot segments, and backslashes act as slashes only for special
    // schemes. For file URLs, "|" after a drive letter becomes ":", and ".." never removes the
    // drive letter.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/a/b/../c/./d", "http://h/a/c/d"},
        {"http://h/a/%2E%2e/b/%2e", "http://h/b/"},
        {"http://h\\a\\..\\b", "http://h/b"},
        {"foo://h/a\\..\\b", "foo://h/a\\..\\b"},
        {"foo://h/..", "foo://h/"},
        {"foo://h/a/..?q", "foo://h/?q"},
        {"foo:/..", "foo:/"},
        {"foo:/..//p", "foo:/.//p"},
        {"vless:///a/b/..", "vless:///a/"},
        {"file:///C:/..", "file:///C:/"},
        {"file:///C|/a", "file:///C:/a"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = parse_url(input);
        ASSERT_TRUE(url.has_value()) << input << ": " << url.error();
        EXPECT_EQ(url->href(), href) << input;
    }
}

// libidn2 applies IDNA2008's label rules to internationalised labels (no symbols, no hyphens
// in the third and fourth places, no leading or trailing hyphen, the bidirectional rule on every
// such label) on top of the UTS #46 mapping, so these host names, which Node accepts, are
// refused. ASCII labels beside them are not affected (see the corpus). Kept here so a change in
// that behaviour is noticed.
TEST(UrlInternationalHosts, StricterThanUts46) {
    for (const char* input :
         {"http://\u2603.com/", "http://ab--\u00FC.com/", "http://-\u00FC-.com/",
          "http://x.\U0001F600/", "http://\u0661\u0662.com/"}) {
        const auto url = parse_url(input);
        ASSERT_FALSE(url.has_value()) << input << " parsed as " << url->href();
        // All five share this one text, distinct from the "invalid domain character" given for
        // forbidden ASCII.
        EXPECT_EQ(url.error(), "invalid international domain name") << input;
    }
}

TEST(FormUrlencoded, Pieces) {
    // Pieces split on '&' and empty ones are dropped. The first '=' separates name from value, and
    // a piece without '=' gets an empty value. '+' turns into a space while "%2B" yields '+', and
    // malformed escapes stay literal.
    const std::pair<const char*, Pairs> cases[] = {
        {"", {}},
        {"&&&", {}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=b", {{"", "b"}}},
        {"a=b=c&a=d", {{"a", "b=c"}, {"a", "d"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a%2Bb=%2b", {{"a+b", "+"}}},
        {"%zz=%4", {{"%zz", "%4"}}},
        {"k=%E2%82%AC", {{"k", "\u20AC"}}},
        // Invalid UTF-8: one U+FFFD per maximal invalid subsequence.
        {"k=%C3", {{"k", "\uFFFD"}}},
        {"k=%C3%28", {{"k", "\uFFFD("}}},
        {"k=%E0%80%80", {{"k", "\uFFFD\uFFFD\uFFFD"}}},
        {"k=%F0%9F%98", {{"k", "\uFFFD"}}},
        {"k=%ED%A0%80", {{"k", "\uFFFD\uFFFD\uFFFD"}}},
        {"k=%FF%F0%9F%98%80", {{"k", "\uFFFD\U0001F600"}}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
    }
}

// Long and degenerate inputs finish and give sound results.
TEST(UrlHostile, LargeInputs) {
    // The stored path keeps its leading '/', so a 2^20-byte segment gives 1048577 bytes.
    const std::string long_path = "http://h/" + std::string(1 << 20, 'a');
    const auto a = parse_url(long_path);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->path.size(), (1u << 20) + 1);

    std::string dots = "http://h";
    // 100000 ".." segments cannot climb above the root, so all of them cancel and only "/x"
    // remains.
    for (int i = 0; i < 100000; ++i) dots += "/..";
    dots += "/x";
    const auto b = parse_url(dots);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->href(), "http://h/x");

    const std::string encoded =
        "vless://" + std::string(100000, '%') + "@h?" + std::string(1000, '&');
    const auto c = parse_url(encoded);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->username.size(), 100000u);
    EXPECT_TRUE(parse_form_urlencoded(*c->query).empty());

    // 100000 digits overflow any IPv4 value and must be refused rather than wrap.
    EXPECT_EQ(parse_url("http://" + std::string(100000, '1')).error(), "invalid IPv4 address");
    // Leading zeros do not count toward the port's range, so 100000 zeros followed by 1 give port
    // 1.
    EXPECT_EQ(parse_url("vless://u@h:" + std::string(100000, '0') + "1").value().port, 1);
}

}  // namespace
