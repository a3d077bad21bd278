// Url: an absolute URL as the WHATWG URL Standard parses it, for the URLs that clients hand to
// the API (identity provider issuers, redirect targets, endpoints). The parser follows the
// standard's basic URL parser without a base URL: special schemes (http, https, ws, wss, ftp)
// with backslashes as slashes, host percent-decoding and IDNA (UTS 46) processing, forbidden
// host code points, the IPv4 number forms, bracketed IPv6 addresses, dot segments including
// "%2e", default ports dropped, and presence of an empty query or fragment kept. "file" URLs and
// relative references are not read. Plain values and stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::models::url {

// The most bytes `parse` reads; longer texts fail, so no caller's input grows the work unbounded.
inline constexpr std::size_t max_input = 1 << 20;

struct Url {
    std::string scheme;    // lower case, without ":"
    std::string username;  // percent-encoded as serialised
    std::string password;
    // The serialised host: lower-case ASCII with internationalised labels in their "xn--" form,
    // IPv4 in dotted decimal, IPv6 in brackets, or an opaque host of a non-special scheme.
    // Nothing when the URL has no authority at all (e.g. "mailto:x").
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // nothing also when it was the scheme's default
    // Path segments (already percent-encoded); for an opaque path the one text it holds.
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;     // without "?"; present even when empty
    std::optional<std::string> fragment;  // without "#"; present even when empty

    bool special() const;
    // The path as serialised: "/a/b" (or the opaque text).
    std::string path_text() const;
    // The whole URL as serialised.
    std::string href() const;
};

// True for http, https, ws, wss, ftp and file.
bool special_scheme(std::string_view scheme);

// The URL of `text`, or nothing when the standard's parser reports failure (or the text is
// longer than max_input). Leading and trailing C0 controls and spaces are stripped and tabs and
// newlines removed first, as the standard does; invalid UTF-8 reads as U+FFFD.
std::optional<Url> parse(std::string_view text);

// The host parser on its own: the serialised host of `input` (as it stands between the
// authority's end and the port), or nothing on failure. `opaque` for non-special schemes.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

// UTS 46 ToASCII with the URL Standard's options (non-transitional, CheckBidi, CheckJoiners,
// hyphen rules and DNS lengths not checked), then the forbidden domain code point check.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace quoravin::models::url
