/*
 * Signs AWS calls, sends them and turns the replies into values or ApiError. `call` signs anew for
 * each attempt and goes through `response` to `exchange`, which picks the direct or shared route
 * and throws what `decode_error` makes of a status outside 2xx; `stream` enters the same path with
 * callbacks. The query is built from the same pairs for the signed URL and for the direct route,
 * so signature and wire agree. `create` and `with_regions` fill the members, and the const methods
 * after them only read these.
 */
#include "clients/aws_http/aws_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>

#include "clients/aws_http/transport.hpp"
#include "clients/curl_share.hpp"
#include "models/aws/text.hpp"
#include "models/json/reader.hpp"
#include "models/request.hpp"
#include "models/sigv4/primitives.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::aws_http {
namespace {

bool token_character(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return token_character(static_cast<unsigned char>(c));
    });
}

// No control byte but the tab; bytes from 128 up are allowed.
bool header_value(std::string_view value) {
    // The cast matters where char is signed: bytes from 128 up would be negative, fall below 32
    // and be refused.
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && byte != '\t') || byte == 127;
    });
}

// The value as signed: blanks at both ends dropped, inner runs of blanks made one.
std::string canonical_value(std::string_view value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Only remembers the blank; the space is written when another character follows. Two
            // spaces, "a", a space, a tab, "b" and a space give "a b": leading blanks find `out`
            // empty and the trailing one is never written.
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// These headers are still sent, only left out of the signature. The comparison is exact, so names
// must already be lower-case, as `sign` makes them.
bool unsigned_header(std::string_view name) {
    return name == "authorization" || name == "user-agent" || name == "x-amzn-trace-id" ||
           name == "transfer-encoding" || name == "expect";
}

std::string amz_date(Instant at) {
    auto seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// The HTTP codes exist only when `decode_error` finds no code in the reply. A 503 with an
// unreadable body becomes "HTTP503" and is retried, while a 500 that carries a code of its own is
// judged by that code.
bool retryable(std::string_view code) {
    return code == "ThrottlingException" || code == "ConnectionError" || code == "Timeout" ||
           code == "HTTP500" || code == "HTTP503";
}

// A header value usable as a request identifier: tabs and visible ASCII only.
bool identifier_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

// Waits `duration` unless `stop` is requested first; false when it was.
bool pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

std::string canonical_query(std::string_view query) {
    // "b=2&a&&a=1" gives "a=&a=1&b=2": the empty piece is skipped, a name without "=" gains one,
    // and pairs sort by name, then value. The text is already encoded and is not encoded again.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (auto pair : models::aws::split(query, '&')) {
        if (pair.empty()) continue;
        auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            pairs.emplace_back(pair, std::string_view());
        else
            pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out.append(name).append("=").append(value);
    }
    return out;
}

std::string encode(std::string_view text) { return models::sigv4::encode(text, false); }

// Keeps the given order, unlike `canonical_query`. A pair adds at least its "=", so a non-empty
// `out` reliably means that an "&" is due.
std::string encoded_query(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        models::sigv4::append_encoded(out, name, false);
        out += '=';
        models::sigv4::append_encoded(out, value, false);
    }
    return out;
}

std::string wire_path(const Call& call) {
    auto query = encoded_query(call.url_query);
    return query.empty() ? call.path : call.path + "?" + query;
}

bool has_dot_segment(std::string_view path) {
    // Whole segments are compared, so "a..b" and "..." do not count. Lower-casing first lets "%2E"
    // match too, and the two-dot segment needs four spellings because either dot may be encoded.
    for (auto segment : models::aws::split(path, '/')) {
        auto name = models::request::ascii_lower(segment);
        if (name == "." || name == ".." || name == "%2e" || name == ".%2e" || name == "%2e." ||
            name == "%2e%2e")
            return true;
    }
    return false;
}

AwsHttp AwsHttp::create(std::string endpoint, models::console_text::Credentials credentials,
                        Timing timing, Transport transport) {
    auto parsed = boost::urls::parse_absolute_uri(endpoint);
    if (!parsed) throw ApiError::local("Invalid local endpoint");
    const auto& url = *parsed;
    // User information is refused because `encoded_authority` would carry it into `origin_` below.
    if (models::request::ascii_lower(url.scheme()) != "http" || url.encoded_host().empty() ||
        url.has_password() || !url.encoded_user().empty())
        throw ApiError::local("Invalid local endpoint");
    AwsHttp client;
    client.host_ = models::request::ascii_lower(url.encoded_host());
    // This text is signed as the host header, so it must equal what is sent: "LOCALHOST:80"
    // becomes "localhost", and port 8080 stays as "localhost:8080".
    if (url.has_port() && !url.port().empty() && url.port() != "80")
        client.host_ += ":" + std::string(url.port());
    client.origin_ = "http://" + std::string(url.encoded_authority()) + "/";
    try {
        client.client_ = std::make_shared<CurlShare>();
    } catch (const std::exception&) {
        throw ApiError::local("Cannot initialize HTTP client");
    }
    // Moved only now, because `url` is a view into this string and is read for the host and origin
    // above.
    client.endpoint_ = std::move(endpoint);
    client.credentials_ = std::move(credentials);
    client.timing_ = timing;
    client.transport_ = transport;
    return client;
}

AwsHttp AwsHttp::with_regions(std::vector<std::string> regions) && {
    regions_ = std::move(regions);
    return std::move(*this);
}

SignedRequest AwsHttp::sign(std::string_view region, const Call& original, Instant at,
                            const std::optional<std::string>& payload_hash) const {
    Call call = original;
    // Both headers are added before the canonical form is built, so the signature covers them. A
    // PUT with an empty body gets a content-length of "0".
    if (call.service == "s3") {
        if (!call.headers.contains("x-amz-content-sha256"))
            call.headers["x-amz-content-sha256"] = models::sigv4::hash(call.body);
        if (call.method == "PUT" && !call.headers.contains("content-length"))
            call.headers["content-length"] = std::to_string(call.body.size());
    }
    for (const auto& [name, value] : call.headers) {
        // Checked before signing because a CR LF in a value would start a new header line on the
        // wire.
        if (!header_name(name)) throw ApiError::local("Invalid header");
        if (!header_value(value)) throw ApiError::local("Invalid header value");
    }
    SignedRequest request;
    request.method = call.method;
    request.url = endpoint_ + wire_path(call);
    auto parsed = boost::urls::parse_absolute_uri(request.url);
    if (!parsed || !header_name(call.method)) throw ApiError::local("Cannot construct request");
    std::string path(parsed->encoded_path());
    if (path.empty()) path = "/";
    // S3 signs the path as it stands in the URL. Other services sign it encoded once more, so
    // "/a%20b" is signed as "/a%2520b" while the URL keeps the single encoding.
    if (call.service != "s3") path = models::sigv4::encode(models::sigv4::normalize(path), true);

    const auto date = amz_date(at);
    const auto day = date.substr(0, 8);
    // The map keeps names in the sorted order the signature needs. Host, date and token are set
    // after the call's own headers, so they replace entries of the same name.
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : call.headers)
        headers[models::request::ascii_lower(name)] = value;
    headers["host"] = host_;
    headers["x-amz-date"] = date;
    const auto& token = credentials_.session_token;
    if (token) headers["x-amz-security-token"] = *token;

    std::string canonical_headers, signed_headers;
    for (const auto& [name, value] : headers) {
        if (unsigned_header(name)) continue;
        canonical_headers += name + ":" + canonical_value(value) + "\n";
        if (!signed_headers.empty()) signed_headers += ';';
        signed_headers += name;
    }
    // The header block already ends in a line feed, so the next one in the format makes the empty
    // line that Signature Version 4 requires. The query is taken from the parsed URL, so it is the
    // one being sent.
    const auto canonical =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", call.method, path,
                    canonical_query(parsed->encoded_query()), canonical_headers, signed_headers,
                    payload_hash ? *payload_hash : models::sigv4::hash(call.body));
    const auto scope =
        fmt::format("{}/{}/{}/{}", day, region, call.service, models::sigv4::kTerminator);
    const auto to_sign = fmt::format("{}\n{}\n{}\n{}", models::sigv4::kAlgorithm, date, scope,
                                     models::sigv4::hash(canonical));
    const auto key =
        models::sigv4::signing_key(credentials_.secret_access_key, day, region, call.service);
    headers["authorization"] =
        fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}",
                    models::sigv4::kAlgorithm, credentials_.access_key_id, scope, signed_headers,
                    models::sigv4::hex(models::sigv4::hmac(key, to_sign)));
    // These values draw on the credentials, which the check of the call's own headers did not
    // cover.
    for (auto name : {"authorization", "x-amz-date", "x-amz-security-token"}) {
        auto found = headers.find(name);
        if (found == headers.end()) continue;
        if (!header_value(found->second)) throw ApiError::local("Invalid signature value");
    }
    request.headers.assign(headers.begin(), headers.end());
    request.body = std::move(call.body);
    return request;
}

std::string AwsHttp::redact(std::string_view text) const {
    std::string out(text);
    auto hide = [&out](const std::string& secret) {
        // An empty secret would be found at the same position forever, and the loop below would
        // never advance.
        if (secret.empty()) return;
        std::string result;
        std::size_t from = 0;
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
            result.append(out, from, at - from).append("[redacted]");
            from = at + secret.size();
        }
        out = result + out.substr(from);
    };
    // Secrets are replaced before `safe` runs, since a change to their bytes would keep them from
    // being found.
    hide(credentials_.secret_access_key);
    if (credentials_.session_token) hide(*credentials_.session_token);
    return models::console_text::safe(out);
}

ApiError decode_error(const AwsHttp& client, long status,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body, bool mutating) {
    std::string request_id;
    // The second name is tried only when the first is absent. An identifier with other bytes is
    // dropped, and the XML body may then supply one.
    auto header_id = first_value(headers, "x-amzn-requestid");
    if (!header_id) header_id = first_value(headers, "x-amz-request-id");
    if (header_id && identifier_text(*header_id)) request_id = *header_id;

    nlohmann::json document;
    try {
        document = models::json::parse(body);
    } catch (const std::exception&) {
        document = nullptr;
    }
    auto member = [&document](const char* name) -> std::optional<std::string> {
        if (!document.is_object()) return std::nullopt;
        auto found = document.find(name);
        if (found == document.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    pugi::xml_document xml;
    bool parsed = parse_xml(xml, models::utf8::make_valid(body));
    auto element = [&](std::string_view name) {
        return parsed ? element_text(xml, name) : std::string();
    };

    auto code = member("__type");
    if (!code) code = member("Code");
    std::string found_code = code.value_or("");
    // "ns#ThrottlingException" becomes "ThrottlingException", the bare form that `retryable`
    // compares.
    if (auto hash = found_code.rfind('#'); hash != std::string::npos)
        found_code = found_code.substr(hash + 1);
    if (found_code.empty()) found_code = element("Code");
    auto message = member("message");
    if (!message) message = member("Message");
    if (!message) message = element("Message");
    if (request_id.empty()) request_id = element("RequestId");
    if (request_id.empty()) request_id = element("requestId");

    // `message` always holds a value here, since the XML lookup assigns at least an empty string.
    // A 5xx leaves open whether a mutating call took effect, so the error is marked uncertain; a
    // 404 is not.
    return ApiError(found_code.empty() ? fmt::format("HTTP{}", status) : client.redact(found_code),
                    client.redact(*message), client.redact(request_id),
                    mutating && status >= 500 && status <= 599);
}

Response AwsHttp::response(const SignedRequest& request, std::string_view wire_path, bool mutating,
                           std::size_t limit, std::stop_token stop) const {
    return exchange(request, wire_path, mutating, limit, nullptr, std::move(stop));
}

Response AwsHttp::stream(const SignedRequest& request, std::string_view wire_path, bool mutating,
                         const Streaming& streaming, std::stop_token stop) const {
    return exchange(request, wire_path, mutating, 0, &streaming, std::move(stop));
}

Response AwsHttp::exchange(const SignedRequest& request, std::string_view wire_path, bool mutating,
                           std::size_t limit, const Streaming* streaming,
                           std::stop_token stop) const {
    auto query_at = wire_path.find('?');
    // Only the part before "?" is examined, so "/k?p=/../x" may still share a connection. Without
    // a "?" the position is npos and substr takes the whole path.
    bool direct = transport_ == Transport::direct || has_dot_segment(wire_path.substr(0, query_at));
    Exchange sender{*client_, timing_, std::move(stop), streaming};
    auto outcome = direct ? sender.direct(request, origin_, host_, wire_path, limit)
                          : sender.shared(request, host_, limit);
    if (outcome.failure) {
        // When the transport fails, a mutating call may or may not have been carried out, so its
        // error is marked uncertain.
        auto error = std::move(*outcome.failure);
        // A failure while a body was read: uncertain only for the body of a 2xx reply.
        if (outcome.phase == Phase::transport)
            error.uncertain = mutating;
        else
            error.uncertain =
                mutating && outcome.response.status >= 200 && outcome.response.status <= 299;
        throw error;
    }
    if (outcome.response.status < 200 || outcome.response.status > 299)
        throw decode_error(*this, outcome.response.status, outcome.response.headers,
                           outcome.response.body, mutating);
    return std::move(outcome.response);
}

Reply AwsHttp::call(std::string_view region, const Call& call, std::stop_token stop) const {
    for (int retries = 0;; ++retries) {
        // Signed inside the loop so that each attempt carries a current date, and outside the try
        // so that a signing error is thrown at once.
        auto request = sign(region, call, std::chrono::system_clock::now());
        try {
            auto answer = response(request, wire_path(call), call.mutating, kReplyBodyLimit, stop);
            return Reply{std::move(answer.headers), std::move(answer.body), answer.status};
        } catch (const ApiError& error) {
            // A mutating call is never repeated, since the failed attempt may have taken effect.
            // Retries 0 and 1 go on, the third failure is thrown.
            if (call.mutating || retries >= 2 || !retryable(error.code)) throw;
            // The wait grows: one `timing_.pause` after the first failure, two after the second.
            if (!pause(timing_.pause * (retries + 1), stop)) throw;
        }
    }
}

std::string AwsHttp::identity(std::string_view region, std::string_view account,
                              std::stop_token stop) const {
    auto reply = call(region, Call::query("sts", "GetCallerIdentity", {}, false), std::move(stop));
    auto document = reply.xml();
    auto arn = element_text(document, "Arn");
    // An empty ARN is refused as well, so a returned one is never empty.
    if (element_text(document, "Account") != account || arn.empty())
        throw ApiError::local("Verified account mismatches configuration or identity is malformed");
    return arn;
}

}  // namespace quoravin::clients::aws_http
