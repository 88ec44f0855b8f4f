// Arbitrary bytes -> the URL parser and the form-urlencoded parser. Every outcome must be a URL
// or one of the parser's error texts; crashes, sanitizer reports and exceptions are findings.
// A parsed URL must also serialise to a text that parses back to the same URL, and the query
// pairs must be valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text.h"
#include "support/url.h"

namespace {

bool is_known_error(std::string_view e) {
    return e == "relative URL without a base" || e == "empty host" || e == "invalid port number" ||
           e == "invalid IPv4 address" || e == "invalid IPv6 address" ||
           e == "invalid domain character" || e == "invalid international domain name" ||
           e == "URLs more than 4 GB are not supported";
}

void check_pairs(std::string_view query) {
    for (const auto& [name, value] : support::parse_form_urlencoded(query)) {
        if (!support::is_valid_utf8(name) || !support::is_valid_utf8(value)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_pairs(input);
    const auto url = support::parse_url(input);
    if (!url) {
        if (!is_known_error(url.error())) std::abort();
        return 0;
    }
    if (url->query) check_pairs(*url->query);
    const std::string href = url->href();
    const auto again = support::parse_url(href);
    if (!again || again->href() != href || again->host != url->host || again->port != url->port ||
        again->username != url->username) {
        std::abort();
    }
    return 0;
}
