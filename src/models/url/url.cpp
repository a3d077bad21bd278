// The URL Standard's basic URL parser, without a base URL and without state overrides, as a
// loop over the input's bytes (non-ASCII bytes are only ever copied or percent-encoded, so
// working on UTF-8 bytes gives the standard's result on code points).
#include "models/url/url.hpp"

#include <string>
#include <string_view>

#include "models/url/url_text.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::url {

namespace {

using text::EncodeSet;

// The state decides how the current byte is read. The loop in `parse` advances after each turn, so
// a state that hands its byte on to the next one steps the pointer back first.
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// A NUL byte inside the input has this same value, so tests that must tell the two apart also look
// at at_end.
constexpr char eof = '\0';

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only and independent of the C locale; bytes above 0x7F pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// `lower_text` must already be lower case, as only the other side is folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower_text) {
    if (text.size() != lower_text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower_text[i]) return false;
    }
    return true;
}

// Segments are compared in their encoded form, so a dot written as "%2e" or "%2E" counts as a dot.
bool single_dot(std::string_view segment) {
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
           equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// The input as the parser reads it: valid UTF-8, C0 controls and spaces trimmed at both ends,
// tabs and newlines removed everywhere.
std::string prepared(std::string_view raw) {
    const std::string valid = utf8::make_valid(raw);
    // The view points into `valid`, which has to outlive it.
    std::string_view view = valid;
    while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) view.remove_prefix(1);
    while (!view.empty() && static_cast<unsigned char>(view.back()) <= 0x20) view.remove_suffix(1);
    std::string out;
    out.reserve(view.size());
    for (const char c : view) {
        // Removal happens before any parsing, so a line break inside "ht\ntp:" does not split the
        // scheme.
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::path_text() const {
    // An opaque path is written without a leading slash, from the one text it holds.
    if (opaque_path) return path.empty() ? std::string() : path.front();
    std::string out;
    // An empty last segment is what yields a trailing slash: {"a", ""} gives "/a/".
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a username still needs the "@" part and gives ":pw@"; an empty
        // password leaves its colon out.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Without a host, a path whose first segment is empty would begin with "//" and be read
        // back as an authority. The segments {"", "x"} of scheme "a" are therefore written
        // "a:/.//x".
        out += "/.";
    }
    out += path_text();
    // Tests presence, not content, so an empty query keeps its "?".
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view raw) {
    if (raw.size() > max_input) return std::nullopt;
    const std::string input = prepared(raw);
    Url url;
    State state = State::SchemeStart;
    // Collects the piece being read and is shared by the states; each one clears it before handing
    // over, because the next starts by appending to it.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::size_t size = input.size();
    // The pointer runs one past the end, where the code point is EOF.
    for (std::size_t pointer = 0; pointer <= size; ++pointer) {
        const bool at_end = pointer == size;
        const char c = at_end ? eof : input[pointer];
        const auto remaining_starts = [&](char next) {
            return pointer + 1 < size && input[pointer + 1] == next;
        };
        // Taken before this turn's state runs, so it is still false in the turn that sets the
        // scheme; that state asks url.special() again.
        const bool special = url.special();
        // A backslash counts as a slash only for special schemes.
        const bool slash = !at_end && (c == '/' || (special && c == '\\'));
        // At "?" or "#": starts the (empty) query or fragment and its state.
        const auto opens_query_or_fragment = [&] {
            if (at_end || (c != '?' && c != '#')) return false;
            (c == '?' ? url.query : url.fragment).emplace();
            state = c == '?' ? State::Query : State::Fragment;
            return true;
        };
        switch (state) {
            case State::SchemeStart:
                if (!at_end && alpha(c)) {
                    buffer += lower(c);
                    state = State::Scheme;
                    break;
                }
                return std::nullopt;  // no scheme and no base URL
            case State::Scheme:
                if (!at_end && (alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += lower(c);
                    break;
                }
                if (!at_end && c == ':') {
                    // A moved-from string has an unspecified value, hence the explicit clear.
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") return std::nullopt;
                    if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts('/')) {
                        // The slash just seen ahead is skipped here, so the next state looks at
                        // the character after it.
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        // Later states append to path.front(), so the single text must exist even
                        // when nothing follows the colon.
                        url.path.emplace_back();
                        state = State::OpaquePath;
                    }
                    break;
                }
                return std::nullopt;
            case State::SpecialAuthoritySlashes:
                // The two slashes are optional for special schemes: "http:example.com" steps back
                // here and again in the next state, and then reads "example.com" as the authority.
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && !at_end && remaining_starts('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (at_end || (c != '/' && c != '\\')) {
                    state = State::Authority;
                    --pointer;
                }
                break;
            case State::PathOrAuthority:
                if (!at_end && c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            // Looks ahead for credentials. Text before an "@" is stored as username and password;
            // the text after the last one is only measured here and then read again as the host.
            case State::Authority:
                if (!at_end && c == '@') {
                    // The earlier "@" turns out to be part of the credentials, so it is put back
                    // in encoded form: "a@b@c" gives the username "a%40b" and the host "c".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        // The first colon separates username from password; later ones are part of
                        // the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        text::percent_encode(password_token_seen ? url.password : url.username,
                                             std::string_view(&b, 1), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (at_end || slash || c == '?' || c == '#') {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    pointer -= buffer.size() + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;
            case State::Host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (!at_end && c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, !special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::Port;
                } else if (at_end || slash || c == '?' || c == '#') {
                    // Lets the path start state see the character that ended the host.
                    --pointer;
                    if (special && buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, !special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::Port:
                if (!at_end && digit(c)) {
                    buffer += c;
                } else if (at_end || slash || c == '?' || c == '#') {
                    // A colon with no digits after it leaves the port unset.
                    if (!buffer.empty()) {
                        unsigned long value = 0;
                        for (const char d : buffer) {
                            value = value * 10 + static_cast<unsigned long>(d - '0');
                            // Checked after each digit, so a long run of digits cannot overflow;
                            // leading zeros are harmless and "00080" is 80.
                            if (value > 65535) return std::nullopt;
                        }
                        // A scheme without a default compares unequal to every number, so its port
                        // is kept. "http" drops 80 but keeps 443.
                        if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) {
                            url.port = static_cast<std::uint16_t>(value);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return std::nullopt;
                }
                break;
            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (!slash) --pointer;
                } else if (!opens_query_or_fragment() && !at_end) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;
            case State::Path:
                // A segment is complete. The path state goes on after a slash and is left at "?"
                // or "#".
                if (at_end || slash || c == '?' || c == '#') {
                    if (double_dot(buffer)) {
                        // Going up from an empty path has no effect, so "/../b" is "/b".
                        if (!url.path.empty()) url.path.pop_back();
                        // A dot segment at the end still leaves a directory: "/a/b/.." becomes
                        // "/a/", while "/a/../b" becomes "/b" with no empty segment between.
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!single_dot(buffer)) {
                        // A "." followed by a slash matches none of these branches and simply
                        // disappears.
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    opens_query_or_fragment();
                } else {
                    text::percent_encode(buffer, std::string_view(&c, 1), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (!opens_query_or_fragment() && !at_end) {
                    text::percent_encode(url.path.front(), std::string_view(&c, 1),
                                         EncodeSet::C0Control);
                }
                break;
            case State::Query:
                if (at_end || c == '#') {
                    // The query is encoded in one go when it ends, so the extra turn at the end of
                    // the input is needed to store it.
                    text::percent_encode(*url.query, buffer,
                                         special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (!at_end) {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::Fragment:
                // Nothing ends a fragment but the end of the input; a further "#" or "?" is part
                // of its text.
                if (!at_end) {
                    text::percent_encode(*url.fragment, std::string_view(&c, 1),
                                         EncodeSet::Fragment);
                }
                break;
        }
    }
    // A scheme without ":" ends in the scheme state: no URL.
    if (state == State::SchemeStart || state == State::Scheme) return std::nullopt;
    return url;
}

}  // namespace quoravin::models::url
