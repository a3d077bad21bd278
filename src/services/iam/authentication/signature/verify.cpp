/*
 * Rebuilds the text the client should have signed, signs it with the secret and compares the
 * result with the presented signature. Shape, time and header coverage are checked before the key
 * is derived. Whether an authorization header exists decides the form of the request, and with it
 * the source of the date, the time rule and whether the signature is left out of the query. The
 * parts are joined in a fixed order of method, path, query, headers, signed names and payload; a
 * single differing byte changes the hash.
 */
#include "services/iam/authentication/signature/verify.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "services/iam/authentication/signature/parameters.hpp"

namespace quoravin::services::iam::authentication::signature {
namespace {

// In seconds: 15 minutes either way for header requests, and the furthest a presigned one may lie
// in the future. The longest lifetime below is 7 days.
constexpr long long kClockWindow = 900;
constexpr long long kMaxExpires = 604800;
// A request that lists a header with this prefix among its signed ones is refused, except for the
// one named next.
constexpr std::string_view kInternalPrefix = "x-quoravin-";
constexpr std::string_view kSignableInternal = "x-quoravin-source-region";

AwsError expired_window() {
    return AwsError("RequestExpired", "Request timestamp is outside the allowed window", 403);
}

AwsError expired_presigned() {
    return AwsError("RequestExpired", "Presigned request is expired or not yet valid", 403);
}

// A fixed ASCII set; `std::isspace` would depend on the locale and is undefined for negative char
// values.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool has_upper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Decimal 64-bit signed integer with an optional sign.
std::optional<long long> parse_integer(std::string_view text) {
    // `std::from_chars` takes a minus but no plus, so the plus is removed by hand. Without the
    // second test "+-5" would pass as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "60s" is refused, as are empty text and values that
    // overflow.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The names are views into `list`, which must outlive them. Empty names are kept: "host;" gives
// "host" and "", which the order check then refuses.
std::vector<std::string_view> split_names(std::string_view list) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (true) {
        auto end = list.find(';', start);
        if (end == std::string_view::npos) {
            names.push_back(list.substr(start));
            return names;
        }
        names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

void check_signed_names(const std::vector<std::string_view>& names) {
    bool host = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto name = names[i];
        if (name == "host") host = true;
        // Strictly ascending order also rules out duplicates, and the binary searches in
        // `verify_digest` depend on it.
        if (i > 0 && !(names[i - 1] < name)) throw malformed();
        if (has_upper(name)) throw malformed();
        if (name.size() >= kInternalPrefix.size() && name.starts_with(kInternalPrefix) &&
            name != kSignableInternal)
            throw malformed();
    }
    if (!host) throw malformed();
}

// Whitespace runs collapse to one space; the ends are trimmed. The stretches between runs are
// copied whole.
void append_canonical_value(std::string& out, std::string_view value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && is_space(value[begin])) ++begin;
    while (end > begin && is_space(value[end - 1])) --end;
    // `stretch` marks the start of the text not yet copied. For "  a \t\t b   c  " trimming leaves
    // "a \t\t b   c", and the loop appends "a ", then "b ", and the last append adds "c".
    std::size_t stretch = begin;
    for (std::size_t i = begin; i < end;) {
        if (!is_space(value[i])) {
            ++i;
            continue;
        }
        out.append(value.data() + stretch, i - stretch);
        out += ' ';
        while (i < end && is_space(value[i])) ++i;
        stretch = i;
    }
    out.append(value.data() + stretch, end - stretch);
}

// The encoded pairs sorted by name, then value, joined by "&"; appended to `out`. Every pair is
// encoded once into one buffer and sorted as views into it.
void append_canonical_query(std::string& out, const models::request::Pairs& pairs,
                            bool presigned) {
    // Offsets instead of views, because the buffer may move while it grows; views are taken only
    // once it is complete.
    struct Encoded {
        std::size_t name = 0;
        std::size_t name_size = 0;
        std::size_t value = 0;
        std::size_t value_size = 0;
    };
    std::string buffer;
    std::vector<Encoded> encoded;
    encoded.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
        // The signature can't be part of the text it signs. With an authorization header a pair of
        // this name is ordinary data and stays in.
        if (presigned && name == "X-Amz-Signature") continue;
        Encoded entry;
        entry.name = buffer.size();
        append_encoded(buffer, name, false);
        entry.name_size = buffer.size() - entry.name;
        entry.value = buffer.size();
        append_encoded(buffer, value, false);
        entry.value_size = buffer.size() - entry.value;
        encoded.push_back(entry);
    }
    const std::string_view text = buffer;
    const auto name = [&](const Encoded& e) { return text.substr(e.name, e.name_size); };
    const auto value = [&](const Encoded& e) { return text.substr(e.value, e.value_size); };
    // Names are compared before values, not as joined text: "a" sorts before "a-b", although
    // "a-b=1" would come before "a=2" because "-" is less than "=".
    std::stable_sort(encoded.begin(), encoded.end(), [&](const Encoded& a, const Encoded& b) {
        const auto by_name = name(a).compare(name(b));
        return by_name != 0 ? by_name < 0 : value(a) < value(b);
    });
    bool first = true;
    for (const auto& entry : encoded) {
        if (!first) out += '&';
        first = false;
        out += name(entry);
        // Written for empty values too, so a pair without a value becomes "a=".
        out += '=';
        out += value(entry);
    }
}

// The payload value the request claims, checked against what the service allows.
std::string claimed_payload(const RawCall& call, std::string_view service, bool presigned,
                            std::string_view payload_hash) {
    bool s3 = s3_signing_service(service);
    std::string claimed;
    // The request's own header comes first. Without it a presigned S3 request counts as unsigned,
    // and other requests take the caller's digest, which then passes the comparison below.
    if (auto header = call.header("x-amz-content-sha256")) {
        claimed = *header;
    } else if (presigned && s3) {
        claimed = kUnsignedPayload;
    } else {
        claimed = payload_hash;
    }
    if (claimed == kUnsignedPayload) {
        // The one call outside the S3 signing services that may leave its body unsigned.
        bool object_lambda_reply = service == "s3-object-lambda" && call.method == "POST" &&
                                   call.path == "/WriteGetObjectResponse";
        if (!s3 && !object_lambda_reply) throw malformed();
    } else if (claimed.size() >= 10 && claimed.starts_with("STREAMING-")) {
        // An unknown value with this prefix is malformed, not a hash mismatch.
        if (!s3 || (claimed != kStreamingPayload && claimed != kStreamingPayloadTrailer &&
                    claimed != kStreamingUnsignedTrailer))
            throw malformed();
    } else if (claimed != payload_hash) {
        throw AwsError("SignatureDoesNotMatch", "Request payload hash does not match", 403);
    }
    return claimed;
}

}  // namespace

bool s3_signing_service(std::string_view service) {
    return service == "s3" || service == "s3express" || service == "s3-outposts";
}

void verify_digest(const RawCall& call, std::string_view secret, Instant now,
                   std::string_view payload_hash) {
    auto scope = credential(call);

    bool presigned = !call.header("authorization");
    std::string signing_time;
    if (!presigned) {
        auto date = call.header("x-amz-date");
        if (!date) throw malformed();
        signing_time = *date;
    } else {
        // The algorithm is checked here because it is a query pair in this form; for the header
        // form `parameter` checks it.
        auto algorithm = query(call.query, "X-Amz-Algorithm");
        auto date = query(call.query, "X-Amz-Date");
        if (!algorithm || *algorithm != kAlgorithm || !date) throw malformed();
        signing_time = std::move(*date);
    }
    auto signed_at = parse_time(signing_time);
    if (!signed_at) throw malformed();
    // The key is bound to the credential's day, so 20260314 must match the start of
    // 20260314T150926Z.
    if (scope.date.size() != 8 || signing_time.compare(0, 8, scope.date) != 0) throw malformed();

    long long elapsed = elapsed_seconds(now, *signed_at);
    if (!presigned) {
        if (elapsed > kClockWindow || elapsed < -kClockWindow) throw expired_window();
    } else {
        auto text = query(call.query, "X-Amz-Expires");
        if (!text) throw malformed();
        auto expires = parse_integer(*text);
        if (!expires) throw malformed();
        // With X-Amz-Expires=60 a request passes at 60 seconds and fails at 61. A lifetime of 0 is
        // refused outright.
        if (*expires < 1 || *expires > kMaxExpires || elapsed < -kClockWindow || elapsed > *expires)
            throw expired_presigned();
    }

    // Must stay alive as long as `names`, which points into it, and is added to the canonical text
    // unchanged.
    auto signed_headers = parameter(call, "SignedHeaders", "X-Amz-SignedHeaders");
    auto names = split_names(signed_headers);
    check_signed_names(names);
    // The time just checked came from this header, so it has to be signed. A presigned date is
    // covered by the signed query.
    if (!presigned && !std::binary_search(names.begin(), names.end(), "x-amz-date"))
        throw malformed();

    std::string canonical;
    canonical.reserve(512);
    canonical += call.method;
    canonical += '\n';
    if (s3_signing_service(scope.service)) {
        canonical += call.path;
    } else {
        canonical += encode(normalize(call.path), true);
    }
    canonical += '\n';

    std::string headers;
    // The names are already sorted, so the lines come out in canonical order. A name that is
    // listed but not sent is refused.
    for (auto name : names) {
        auto value = call.header(name);
        if (!value) throw malformed();
        headers += name;
        headers += ':';
        append_canonical_value(headers, *value);
        headers += '\n';
    }
    // An x-amz- header outside the signed list could be added without breaking the signature, so
    // it is refused. The payload hash header is exempt because its value enters the canonical text
    // as the payload line.
    for (const auto& [name, value] : call.headers) {
        if (name.size() >= 6 && name.starts_with("x-amz-") && name != "x-amz-content-sha256" &&
            !std::binary_search(names.begin(), names.end(), std::string_view(name)))
            throw malformed();
    }

    auto payload = claimed_payload(call, scope.service, presigned, payload_hash);

    append_canonical_query(canonical, call.query, presigned);
    canonical += '\n';
    canonical += headers;
    // The header block already ends in a newline, so this one makes the blank line the format
    // requires.
    canonical += '\n';
    canonical += signed_headers;
    canonical += '\n';
    canonical += payload;

    std::string to_sign;
    to_sign.reserve(160);
    to_sign += kAlgorithm;
    to_sign += '\n';
    to_sign += signing_time;
    to_sign += '\n';
    to_sign += scope.scope();
    to_sign += '\n';
    to_sign += hash(canonical);

    auto key = signing_key(secret, scope.date, scope.region, scope.service);
    auto presented = decode_hex(parameter(call, "Signature", "X-Amz-Signature"));
    auto expected = hmac(key, to_sign);
    // The result is kept so that the key and the expected signature are wiped whether or not they
    // match, before the throw. `OPENSSL_cleanse` is used because a plain memset of dying memory
    // may be optimised away.
    bool same = same_digest(expected, presented);
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(expected.data(), expected.size());
    if (!same) throw AwsError("SignatureDoesNotMatch", "The request signature does not match", 403);
}

}  // namespace quoravin::services::iam::authentication::signature
