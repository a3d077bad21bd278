/*
 * Reduces a grant's scope text to one of a few normal forms and then decides coverage by comparing
 * plain text. `scope` does the parsing and refuses at the first rule a text breaks; `covers` does
 * no parsing of its own, so its answer is only meaningful for texts that `scope` has already
 * returned. The other functions check single request members and return them unchanged or throw.
 * Nothing is shared between calls.
 */
#include "services/s3control/grants/scope.hpp"

#include <set>

#include "models/aws/tags.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::grants {

using json = nlohmann::json;

namespace {

constexpr std::string_view scheme = "s3://";
constexpr std::size_t max_bucket_bytes = 63;

bool bucket_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether some "/"-separated segment of `rest` is "." or "..".
bool has_dot_segment(std::string_view rest) {
    std::size_t start = 0;
    while (true) {
        const auto end = rest.find('/', start);
        // The last segment has no slash after it and runs to the end, so "photos/.." is caught as
        // well as "photos/../a". Empty segments, as in "a//b", pass.
        const auto segment =
            rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

std::string scope(std::string_view text, bool everything, bool exact_object) {
    if (!text.starts_with(scheme)) throw invalid_request("S3 scope must start with s3://");
    // The bare scheme is settled before the bucket checks, which would otherwise refuse it for its
    // empty bucket name.
    if (text == scheme) {
        if (everything) return std::string(scheme);
        throw invalid_request("A grant cannot cover all S3 locations");
    }
    if (text.size() > max_scope_bytes) throw invalid_request("Invalid S3 scope");
    const auto rest = text.substr(scheme.size());
    // The explicit length 5 keeps the NUL byte in the set; built from the literal alone, the view
    // would stop before it.
    if (rest.find_first_of(std::string_view("?[]\\\0", 5)) != std::string_view::npos ||
        rest.find("/../") != std::string_view::npos || rest.find("${") != std::string_view::npos ||
        has_dot_segment(rest)) {
        throw invalid_request("Invalid S3 scope");
    }
    const auto star = rest.find('*');
    const bool wildcard = star != std::string_view::npos;
    if (wildcard && (star + 1 != rest.size() || exact_object)) {
        throw invalid_request("Only a trailing scope wildcard is supported");
    }
    auto bucket = wildcard ? rest.substr(0, rest.size() - 1) : rest;
    bucket = bucket.substr(0, bucket.find('/'));
    if (bucket.empty() || bucket.size() > max_bucket_bytes)
        throw invalid_request("Invalid scope bucket");
    for (const char c : bucket) {
        if (!bucket_character(c)) throw invalid_request("Invalid scope bucket");
    }
    std::string out(text);
    if (!exact_object && !wildcard && !rest.ends_with('/')) out.push_back('/');
    return out;
}

bool covers(std::string_view scope, std::string_view candidate, bool exact) {
    // Tested before `exact`, so the whole-of-S3 scope covers a single object too.
    if (scope == scheme) return true;
    if (exact) return scope == candidate;
    if (scope.ends_with('*')) scope.remove_suffix(1);
    return candidate.starts_with(scope);
}

std::string permission(std::string_view text) {
    if (text == "READ" || text == "WRITE" || text == "READWRITE") return std::string(text);
    throw invalid_request("Invalid Permission");
}

AwsError not_found(std::string_view what) {
    return AwsError("NoSuchAccessGrant",
                    "The Access Grants " + std::string(what) + " does not exist", 404);
}

json tags(const json* given) {
    if (given == nullptr) return json::array();
    if (!given->is_array()) throw invalid_request("Tags must be a list");
    if (given->size() > tag_limits.most_tags) throw invalid_request("Too many tags");
    std::set<std::string, std::less<>> keys;
    for (const auto& tag : *given) {
        const auto key = text(tag, "Key");
        const auto value = tag.find("Value");
        // The key enters the set only after the limits have passed; a failed insert means an
        // earlier tag has the same key.
        if (value == tag.end() || !value->is_string() ||
            !models::aws::tags::acceptable(key, value->get_ref<const std::string&>(), tag_limits) ||
            !keys.insert(key).second) {
            throw invalid_request("Invalid or duplicate tag");
        }
    }
    return *given;
}

}  // namespace quoravin::services::s3control::grants
