/*
 * Computes the values that Signature Version 4 works with: signing keys, percent-encoded text,
 * normalised paths and signing times. Key derivation goes through a small cache that each thread
 * holds for itself, so it needs no lock; the other functions keep nothing between calls. Malformed
 * hexadecimal throws, while a malformed time comes back as an empty optional.
 */
#include "models/sigv4/primitives.hpp"

#include <openssl/crypto.h>

#include <vector>

#include "models/hex.hpp"

namespace quoravin::models::sigv4 {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Reads exactly `count` decimal digits; -1 when one is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    // No bounds check here: the caller must make sure that at + count lies within the text, as
    // parse_time does by testing the size first.
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace


namespace {

Digest derive_signing_key(std::string_view secret, std::string_view date, std::string_view region,
                          std::string_view service) {
    std::string seed = "AWS4";
    seed += secret;
    Digest key = hmac(seed, date);
    // The seed holds the secret in plain text, so it is wiped before its buffer is released.
    OPENSSL_cleanse(seed.data(), seed.size());
    key = hmac(key, region);
    key = hmac(key, service);
    return hmac(key, kTerminator);
}

// The last scopes' keys each thread derived, recognised by a digest of the secret rather than
// the secret itself: one digest instead of the four keyed ones of a derivation.
struct KeptKey {
    Digest secret_digest{};
    // Empty marks an unused slot; a filled slot holds at least the three '\n' characters.
    std::string scope;  // date, region and service, each ended by '\n'
    Digest key{};
};

constexpr std::size_t kKeptKeys = 4;

struct KeptKeys {
    std::array<KeptKey, kKeptKeys> keys;
    std::size_t next = 0;
    ~KeptKeys() {
        for (auto& kept : keys) {
            OPENSSL_cleanse(kept.key.data(), kept.key.size());
            OPENSSL_cleanse(kept.secret_digest.data(), kept.secret_digest.size());
        }
    }
};

}  // namespace

Digest signing_key(std::string_view secret, std::string_view date, std::string_view region,
                   std::string_view service) {
    thread_local KeptKeys kept;
    const Digest secret_digest = models::digest::sha256("AWS4", secret);
    std::string scope;
    scope.reserve(date.size() + region.size() + service.size() + 3);
    // Without the terminators, region "us-east-1" with service "sts" and region "us-east-1s" with
    // service "ts" would give the same scope text.
    scope.append(date).append(1, '\n').append(region).append(1, '\n').append(service).append(1, '\n');
    for (const auto& entry : kept.keys) {
        if (!entry.scope.empty() && entry.scope == scope &&
            same_digest(entry.secret_digest, secret_digest)) {
            return entry.key;
        }
    }
    Digest key = derive_signing_key(secret, date, region, service);
    auto& slot = kept.keys[kept.next];
    // Slots are reused in turn and a hit does not move next: once four keys are kept it is back at
    // 0, so a fifth replaces the oldest, even one that was just used.
    kept.next = (kept.next + 1) % kKeptKeys;
    slot.secret_digest = secret_digest;
    slot.scope = std::move(scope);
    slot.key = key;
    return key;
}

Digest decode_hex(std::string_view text) {
    if (auto digest = models::digest::parse_hex(text)) return *digest;
    throw malformed();
}

std::string encode(std::string_view bytes, bool keep_slash) {
    std::string out;
    out.reserve(bytes.size());
    append_encoded(out, bytes, keep_slash);
    return out;
}

void append_encoded(std::string& out, std::string_view bytes, bool keep_slash) {
    // Runs of characters that stay as they are go in whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (unreserved(c) || (keep_slash && c == '/')) continue;
        // For "a b", the space at i = 1 flushes "a", adds "%20" and sets run to 2; the append
        // after the loop then writes "b".
        out.append(bytes.data() + run, i - run);
        const char escaped[3] = {'%', models::hex::digit(c >> 4, models::hex::Case::upper),
                                 models::hex::digit(c, models::hex::Case::upper)};
        out.append(escaped, 3);
        run = i + 1;
    }
    out.append(bytes.data() + run, bytes.size() - run);
}

std::string normalize(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // With <=, an empty path or one ending in "/" gets a last pass where start equals the size;
    // its segment is empty and is dropped below.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." with nothing left to remove is ignored, so "/../.." becomes "/".
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    if (out.empty()) out.push_back('/');
    // The check on out keeps the root single: "/a/../" gives "/", not "//", while "/a/./b/../c/"
    // gives "/a/c/".
    if (!path.empty() && path.back() == '/' && out.back() != '/') out += '/';
    return out;
}

std::optional<std::chrono::sys_seconds> parse_time(std::string_view text) {
    // Must come first: the fixed positions read here and by digits exist only in a text of 16
    // characters.
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
    int year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
    int hour = digits(text, 9, 2), minute = digits(text, 11, 2), second = digits(text, 13, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    // Catches what the digit checks let through, such as 20260230 or month 00.
    if (!date.ok()) return std::nullopt;
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

long long elapsed_seconds(Instant now, std::chrono::sys_seconds then) {
    // 128 bits: a far signing time in nanoseconds overflows 64.
    using Nanos = std::chrono::nanoseconds;
    __int128 now_ns = std::chrono::duration_cast<Nanos>(now.time_since_epoch()).count();
    // Widened before multiplying: the end of year 9999 is about 2.5e11 seconds, so 2.5e20
    // nanoseconds, against a 64-bit limit near 9.2e18.
    __int128 then_ns = static_cast<__int128>(then.time_since_epoch().count()) * 1'000'000'000;
    return static_cast<long long>((now_ns - then_ns) / 1'000'000'000);
}

}  // namespace quoravin::models::sigv4
