/*
 * Checks CORS configuration documents and adds CORS headers to responses. `validate` throws at the
 * first violation, while `parse_rules` turns stored text into `Rules` without repeating those
 * checks. `response` gets a bucket's rules through the cache in `rules_of` and applies the first
 * one that allows the origin, method and headers. Without such a rule a preflight fails, but any
 * other request keeps its response unchanged.
 */
#include "services/s3/cors/cors.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "models/aws/text.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/components.hpp"

namespace quoravin::services::s3::cors {

namespace {

using models::error::AwsError;
using namespace std::string_view_literals;

constexpr std::array cors_methods = {"GET"sv, "PUT"sv, "POST"sv, "DELETE"sv, "HEAD"sv};
constexpr std::array rule_elements = {
    "ID"sv,           "AllowedOrigin"sv, "AllowedMethod"sv, "AllowedHeader"sv,
    "ExposeHeader"sv, "MaxAgeSeconds"sv};
// The request headers the answer depends on, so that a shared cache does not serve one origin's
// answer to another.
constexpr std::string_view vary_value =
    "Origin, Access-Control-Request-Headers, Access-Control-Request-Method";

// Distinct documents kept parsed; past the bound the cache starts again (a bucket's rules are
// parsed once more, nothing else changes).
constexpr std::size_t cache_bound = 256;

// One star at most, because `matches` splits at the first star and would compare a second one
// literally.
bool valid_pattern(std::string_view pattern) {
    return !pattern.empty() && std::count(pattern.begin(), pattern.end(), '*') <= 1;
}

bool valid_age(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so `value` cannot overflow 64 bits however long the text is;
        // 4294967295 is the largest age accepted.
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) {
        if (!out.empty()) out += ", ";
        out += value;
    }
    return out;
}

void check_rule(const pugi::xml_node& rule) {
    bool origin = false;
    bool method = false;
    for (const auto& child : rule.children()) {
        if (child.type() != pugi::node_element) continue;
        const auto name = models::xml_reader::local_name(child);
        if (std::find(rule_elements.begin(), rule_elements.end(), name) == rule_elements.end()) {
            throw invalid();
        }
        const auto text = models::xml_reader::text(child);
        if (name == "MaxAgeSeconds") {
            if (!text || !valid_age(*text)) throw invalid();
            // Settled before the skip of empty elements below, so an empty MaxAgeSeconds is an
            // error while other empty elements are passed over.
            continue;
        }
        // An empty origin or method does not count as present, so a rule with nothing else for it
        // still fails at the end.
        if (name == "ID" || !text || text->empty()) continue;
        if (name == "AllowedMethod") {
            if (std::find(cors_methods.begin(), cors_methods.end(), *text) == cors_methods.end()) {
                throw invalid();
            }
            method = true;
        } else if (!valid_pattern(*text)) {
            throw invalid();
        } else if (name == "AllowedOrigin") {
            origin = true;
        }
    }
    if (!origin || !method) throw invalid();
}

Rules parse_rules(const pugi::xml_document& document) {
    Rules parsed;
    for (const auto& element : document.document_element().children()) {
        if (element.type() != pugi::node_element ||
            models::xml_reader::local_name(element) != "CORSRule") {
            continue;
        }
        Rule rule;
        for (const auto& child : element.children()) {
            if (child.type() != pugi::node_element) continue;
            const auto name = models::xml_reader::local_name(child);
            const auto text = models::xml_reader::text(child);
            if (!text || text->empty()) continue;
            if (name == "AllowedOrigin") {
                rule.origins.emplace_back(*text);
                rule.any_origin = rule.any_origin || *text == "*";
            } else if (name == "AllowedMethod") {
                rule.methods.emplace_back(*text);
            } else if (name == "AllowedHeader") {
                // Lower-cased like the names from `requested_headers`, because `matches` compares
                // case-sensitively.
                rule.headers.push_back(models::aws::lower(*text));
            } else if (name == "ExposeHeader") {
                rule.expose.emplace_back(*text);
            } else if (name == "MaxAgeSeconds" && !rule.max_age) {
                // The first non-empty value wins, and it stays text because it is sent as a
                // header.
                rule.max_age.emplace(*text);
            }
        }
        parsed.rules.push_back(std::move(rule));
    }
    return parsed;
}

bool allows(const Rule& rule, std::string_view origin, std::string_view method,
            const std::vector<std::string>& requested) {
    const auto origin_ok =
        std::any_of(rule.origins.begin(), rule.origins.end(),
                    [&](const auto& pattern) { return matches(pattern, origin); });
    if (!origin_ok) return false;
    if (std::find(rule.methods.begin(), rule.methods.end(), method) == rule.methods.end()) {
        return false;
    }
    // True for an empty list, so a request that names no headers passes even when the rule allows
    // none.
    return std::all_of(requested.begin(), requested.end(), [&](const std::string& header) {
        return std::any_of(rule.headers.begin(), rule.headers.end(),
                           [&](const auto& pattern) { return matches(pattern, header); });
    });
}

// The rules stored for `bucket`, or none (no bucket, no setting, unreadable text).
std::shared_ptr<const Rules> bucket_rules(const S3Components& s3, std::string_view bucket) {
    BucketPtr record;
    try {
        record = s3.bucket(bucket);
    } catch (const AwsError&) {
        // An unknown bucket counts as having no rules, so a plain request keeps its own response.
        return nullptr;
    }
    const auto stored = record->settings.find("cors");
    if (stored == record->settings.end()) return nullptr;
    return rules_of(stored->second);
}

}  // namespace

AwsError invalid() {
    return AwsError("InvalidRequest", "Invalid CORS configuration or request", 400);
}

bool matches(std::string_view pattern, std::string_view value) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == value;
    const auto prefix = pattern.substr(0, star);
    const auto suffix = pattern.substr(star + 1);
    // The length test keeps prefix and suffix from overlapping: "ab*ba" needs four characters, so
    // "aba" does not match. The star may stand for nothing.
    return value.size() >= prefix.size() + suffix.size() && value.starts_with(prefix) &&
           value.ends_with(suffix);
}

// Document order decides between rules that both match. The pointer refers into this object and is
// valid only as long as it lives.
const Rule* Rules::matching(std::string_view origin, std::string_view method,
                            const std::vector<std::string>& requested) const {
    for (const auto& rule : rules) {
        if (allows(rule, origin, method, requested)) return &rule;
    }
    return nullptr;
}

void validate(const pugi::xml_document& document) {
    std::size_t count = 0;
    for (const auto& child : document.document_element().children()) {
        if (child.type() != pugi::node_element) continue;
        // `count` rises only for CORSRule elements, and the limit is tested before the rule's
        // content.
        if (models::xml_reader::local_name(child) != "CORSRule" || ++count > max_rules)
            throw invalid();
        check_rule(child);
    }
    if (count == 0) throw invalid();
}

// The document text is the key, so a changed setting finds a different entry and nothing needs
// invalidating; buckets with identical text share one.
std::shared_ptr<const Rules> rules_of(const std::string& stored) {
    static std::mutex guard;
    static std::unordered_map<std::string, std::shared_ptr<const Rules>> cache;
    {
        std::lock_guard lock(guard);
        if (const auto found = cache.find(stored); found != cache.end()) return found->second;
    }
    // Parsed without the lock, so a long document does not hold up other lookups. Two threads may
    // parse the same text; `emplace` keeps the first result. Unreadable text is not cached.
    const auto document = models::xml_reader::read(stored);
    if (!document) return nullptr;
    auto parsed = std::make_shared<const Rules>(parse_rules(*document));
    std::lock_guard lock(guard);
    // Rules that a request still holds survive the clearing through their shared pointer.
    if (cache.size() >= cache_bound) cache.clear();
    cache.emplace(stored, parsed);
    return parsed;
}

// Empty entries are dropped: "X-A,,X-B" gives "x-a" and "x-b".
std::vector<std::string> requested_headers(std::string_view header) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = header.find(',');
        const auto entry = models::request::trim_space(header.substr(0, comma));
        if (!entry.empty()) out.push_back(models::aws::lower(entry));
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return out;
}

AwsResponse response(const S3Components& s3, const CorsRequest& request, std::string_view bucket,
                     AwsResponse response) {
    const bool preflight = request.method == "OPTIONS";
    // Called for its exception alone: a preflight on an unknown bucket fails here, before its
    // headers are looked at.
    if (preflight) s3.bucket(bucket);
    const auto& origin = request.origin;
    if (!origin) {
        if (preflight) throw invalid();
        return response;
    }
    // Must stay in scope while `rule` is used, since `rule` points into it and the cache may be
    // cleared meanwhile.
    const auto rules = bucket_rules(s3, bucket);
    std::optional<std::string> method = request.method;
    if (preflight) {
        // OPTIONS itself is not matched; the rule has to allow the method that the browser intends
        // to send.
        method = request.request_method;
        if (!method) throw invalid();
    }
    const auto& requested = request.request_headers;
    const Rule* rule = rules ? rules->matching(*origin, *method, requested) : nullptr;
    if (!rule) {
        if (preflight) throw AwsError("AccessForbidden", "This CORS request is not allowed", 403);
        return response;
    }
    response.with_header("access-control-allow-origin", rule->any_origin ? "*" : *origin);
    response.with_header("vary", std::string(vary_value));
    // Browsers refuse credentials combined with a star origin, so the header goes out only when
    // the origin is named.
    if (!rule->any_origin) response.with_header("access-control-allow-credentials", "true");
    if (preflight) {
        // Methods, headers and age answer a preflight, whereas exposed headers matter only on the
        // actual response. The requested names are echoed instead of the rule's patterns, so a
        // rule with "x-*" answers "x-a" for "x-a".
        response.with_header("access-control-allow-methods", joined(rule->methods));
        if (!requested.empty())
            response.with_header("access-control-allow-headers", joined(requested));
        if (rule->max_age) response.with_header("access-control-max-age", *rule->max_age);
    } else if (!rule->expose.empty()) {
        response.with_header("access-control-expose-headers", joined(rule->expose));
    }
    return response;
}

}  // namespace quoravin::services::s3::cors
