/*
 * Helpers for both ends of an exchange: they take apart the request's target, headers and body,
 * and build the reply or check its headers before it is written. They share no state and work only
 * on what they are passed. take_absolute_form() rewrites the target and the Host header in place,
 * so path(), query() and header() show the origin form only after it has run. The views those
 * three return point into the request and go stale when the target or headers change.
 */
#include "routes/server/message.hpp"

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::server {

// Only A to Z are folded, by adding 32 ('H' 72 becomes 'h' 104), so the locale plays no part and
// bytes above 127 must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

namespace {

bool token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 maps upper case onto lower case. The neighbours stay out: '@' becomes 0x60,
    // just below 'a', and '[' becomes 0x7b, just above 'z'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!token_char(c)) return false;
    }
    return true;
}

bool valid_value(std::string_view value) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string read_whole(RequestBody& body, std::uint64_t limit) {
    auto declared = body.declared_length();
    // A declared length over the limit fails before a byte is read, and the reserve below can then
    // never ask for more than `limit`.
    if (declared && *declared > limit) {
        throw BodyError(BodyError::Kind::too_large, "Request body exceeds limit");
    }
    std::string out;
    if (declared) out.reserve(static_cast<std::size_t>(*declared));
    char chunk[64 * 1024];
    for (;;) {
        auto n = body.read_some(chunk, sizeof chunk);
        if (n == 0) return out;
        // Checked before the append, so `out` never outgrows the limit, even when no length was
        // declared. With a limit of 10, a body of 10 bytes passes and one of 11 throws.
        if (out.size() + n > limit) {
            throw BodyError(BodyError::Kind::too_large, "Request body exceeds limit");
        }
        out.append(chunk, n);
    }
}

std::string_view HttpRequest::path() const {
    std::string_view text(target);
    auto mark = text.find('?');
    // Without a "?" `mark` is npos and the whole target is taken; "?x=1" leaves an empty path,
    // which becomes "/".
    auto path = text.substr(0, mark);
    return path.empty() ? std::string_view("/") : path;
}

std::string_view HttpRequest::query() const {
    std::string_view text(target);
    auto mark = text.find('?');
    return mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
}

std::optional<AbsoluteForm> absolute_form(std::string_view target) {
    std::size_t scheme = 0;
    if (target.size() > 7 && iequals(target.substr(0, 7), "http://")) {
        scheme = 7;
    } else if (target.size() > 8 && iequals(target.substr(0, 8), "https://")) {
        scheme = 8;
    } else {
        return std::nullopt;
    }
    auto rest = target.substr(scheme);
    auto end = rest.find_first_of("/?");
    auto authority = rest.substr(0, end);
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    for (unsigned char c : authority) {
        if (c <= ' ' || c == 0x7f || c == '@' || c == '#') return std::nullopt;
    }
    auto tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (tail.find('#') != std::string_view::npos) return std::nullopt;
    AbsoluteForm out{authority, {}};
    if (tail.empty() || tail.front() == '?') out.origin = "/";
    out.origin.append(tail);
    return out;
}

void take_absolute_form(HttpRequest& request) {
    auto form = absolute_form(request.target);
    if (!form) return;
    // Copied because form->authority is a view into request.target, which is overwritten last.
    std::string authority(form->authority);
    // Every Host header goes, duplicates included, so that the one appended next is the only one
    // left.
    std::erase_if(request.headers,
                  [](const auto& header) { return iequals(header.first, "host"); });
    request.headers.emplace_back("host", std::move(authority));
    request.target = std::move(form->origin);
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) found = value;
    }
    return found;
}

HttpResponse HttpResponse::from(const AwsResponse& response) {
    HttpResponse out;
    out.status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    // A severed reply carries neither headers nor body, as nothing of it is sent.
    if (response.severed) {
        out.severed = true;
        return out;
    }
    out.headers.reserve(response.headers.size() + 1);
    out.headers.emplace_back("content-type", response.content_type);
    out.headers.insert(out.headers.end(), response.headers.begin(), response.headers.end());
    out.body = response.body;
    out.takeover = response.takeover;
    return out;
}

HttpResponse HttpResponse::severed_reply() {
    HttpResponse out;
    out.severed = true;
    return out;
}

std::optional<std::string> invalid_header(const HttpResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (!valid_name(name) || !valid_value(value)) return name;
    }
    return std::nullopt;
}

HttpResponse internal_failure_reply(std::string message) {
    const auto body =
        protocol::reply::error_document(AwsError("InternalFailure", std::move(message), 500),
                                        protocol::reply::ErrorDetail::dropped);
    HttpResponse out;
    // The JSON text carries neither status nor headers, so both are set here and must agree with
    // the AwsError above.
    out.status = 500;
    out.headers = {{"content-type", "application/json"}, {"x-amzn-errortype", "InternalFailure"}};
    out.body = protocol::reply::json_text(body);
    return out;
}

HttpResponse invalid_header_reply(std::string_view name) {
    // The name may itself be the broken part; JSON escaping keeps it out of the framing.
    return internal_failure_reply("Response header '" + std::string(name) + "' cannot be sent");
}

}  // namespace quoravin::routes::server
