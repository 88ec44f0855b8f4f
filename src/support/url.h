// URL parsing by the rules of the WHATWG URL Standard, for absolute URLs only (no base URL),
// plus the application/x-www-form-urlencoded parser used on query strings.
//
// Everything here is pure: no state, callable from any thread. The parsers never throw and never
// read past their input; bad input gives one error text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// A parsed URL; every text is in the serialised (percent-encoded) form the Standard produces.
struct Url {
    std::string scheme;    // lower case, without the ':'
    std::string username;  // serialised: not percent-decoded
    std::string password;
    // Serialised host: a domain (special schemes: ASCII, lower case), a dotted IPv4 address, an
    // IPv6 literal with its square brackets, or an opaque host of a non-special scheme (case kept).
    // Absent when the URL has no authority; empty for e.g. "file:///x" or "foo://".
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // absent when omitted or equal to the scheme's default
    // The path: for hierarchical URLs the segments joined with '/', starting with '/' (may be
    // empty for a non-special URL with a host and no path); for opaque paths ("mailto:x") the
    // opaque text.
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'

    // http, https, ws, wss, ftp and file.
    bool special() const;
    // The URL serialiser's output ("href").
    std::string href() const;
};

// Parses `input` as an absolute URL. Error texts: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name",
// "URLs more than 4 GB are not supported".
std::expected<Url, std::string> parse_url(std::string_view input);

// A host as a program that resolves it needs it. The URL Standard keeps the host of a
// non-special scheme opaque, percent-encoding every byte outside ASCII, so a name written in
// another script arrives as escapes; a host holding escapes is decoded and converted as the host
// of a special scheme would be (international labels to their "xn--" form, lower case, dotted
// IPv4 normalised). Any other host is returned unchanged, capitals included. Error texts as for
// parse_url.
std::expected<std::string, std::string> resolvable_host(std::string_view host);

// application/x-www-form-urlencoded parsing: split at '&', skip empty pieces, split each at its
// first '=', '+' becomes a space, percent escapes are decoded, and the bytes are read as UTF-8
// with each invalid sequence replaced by U+FFFD. Pairs keep their order; repeats are kept.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace support
