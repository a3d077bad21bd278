/*
 * Converts the facts of a directory bucket and the position of a bucket listing to text and back.
 * The facts live as JSON in one bucket setting, whose presence alone marks the bucket as a
 * directory bucket: encode produces the value and metadata reads it. Listing tokens are issued and
 * read under a scope built by one shared helper, so both directions stay in agreement. Malformed
 * stored facts are reported as a server error, malformed tokens as a client error.
 */
#include "services/s3/directory/records.hpp"

#include <algorithm>

#include "models/aws/paging.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/json/writer.hpp"
#include "models/s3/arns.hpp"

namespace quoravin::services::s3::directory {

using models::error::AwsError;

namespace {

// Part of every token's scope: changing it makes tokens already handed out stop matching.
constexpr std::string_view kTokenKind = "directory-v1";
constexpr std::size_t kMaxTokenBytes = 4096;

// Upper case is excluded, which matters because the zonal host check compares the zone with a
// lower-cased host name.
bool zone_character(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// The member `name` of `object` when it is a string.
const std::string* string_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    // Points into the JSON value, so callers must copy the string before that value goes away.
    return found->get_ptr<const std::string*>();
}

AwsError invalid_token() {
    return AwsError("InvalidRequest", "Invalid directory continuation token", 400);
}

// What a ListDirectoryBuckets token is bound to: the account, the region and the kind of token.
models::aws::paging::Scope token_scope(std::string_view account, std::string_view region) {
    return {models::aws::paging::scope_of(
        {std::string(account), std::string(region), std::string(kTokenKind)})};
}

}  // namespace

void validate_config(const DirectoryConfig& config) {
    for (const auto& [zone, region] : config.zones) {
        const bool zone_ok = !zone.empty() && zone.size() <= 32 &&
                             std::all_of(zone.begin(), zone.end(), zone_character);
        if (!zone_ok || region.empty()) {
            throw AwsError("InvalidRequest", "Invalid local directory zone configuration", 400);
        }
    }
}

std::string encode(const DirectoryBucket& facts) {
    // Written by hand to keep the member order; a default nlohmann object would sort creator
    // first.
    std::string out = "{\"zone\":";
    models::json::append_string(out, facts.zone);
    out += ",\"incarnation\":";
    models::json::append_string(out, facts.incarnation);
    if (facts.creator) {
        out += ",\"creator\":";
        models::json::append_string(out, *facts.creator);
    }
    out += '}';
    return out;
}

std::optional<DirectoryBucket> metadata(const models::s3::Bucket& bucket) {
    const auto found = bucket.settings.find(std::string(kSetting));
    if (found == bucket.settings.end()) return std::nullopt;
    // Damaged facts raise an error instead of returning none, because none would make the bucket
    // pass for a general-purpose one and skip the directory rules.
    const auto corrupt = [] {
        return AwsError("InternalFailure", "Corrupt directory bucket metadata", 500);
    };
    nlohmann::json value;
    try {
        value = models::json::parse(found->second, {.max_depth = 8});
    } catch (const models::json::SyntaxError&) {
        throw corrupt();
    }
    if (!value.is_object()) throw corrupt();
    const auto* zone = string_member(value, "zone");
    const auto* incarnation = string_member(value, "incarnation");
    if (zone == nullptr || incarnation == nullptr) throw corrupt();
    std::optional<std::string> creator;
    // The creator may be absent, but one that is present and not a string, null included, is
    // corrupt.
    if (value.contains("creator")) {
        const auto* token = string_member(value, "creator");
        if (token == nullptr) throw corrupt();
        creator = *token;
    }
    return DirectoryBucket{*zone, *incarnation, std::move(creator)};
}

std::optional<std::string> name_zone(std::string_view name) {
    if (!name.ends_with(kNameSuffix)) return std::nullopt;
    name.remove_suffix(kNameSuffix.size());
    // The last separator counts, since the base may contain "--" itself: "my--data--z1--x-s3"
    // shrinks to "my--data--z1" and yields "z1". An empty zone, as in "base----x-s3", yields none.
    const auto separator = name.rfind("--");
    if (separator == std::string_view::npos || separator + 2 == name.size()) return std::nullopt;
    return std::string(name.substr(separator + 2));
}

std::string arn(std::string_view account, const models::s3::Bucket& bucket) {
    return arn(account, bucket.region, bucket.name);
}

std::string arn(std::string_view account, std::string_view region, std::string_view name) {
    return models::s3::directory_bucket_arn(region, account, name);
}

std::string encode_token(std::string_view account, std::string_view region,
                         std::string_view after) {
    return models::aws::paging::issue(token_scope(account, region), std::string(after));
}

std::string decode_token(std::string_view token, std::string_view account,
                         std::string_view region) {
    // Checked before any decoding, which bounds the work spent on an overlong token.
    if (token.size() > kMaxTokenBytes) throw invalid_token();
    static const models::aws::paging::Refusals refusals{
        invalid_token(),
        AwsError("InvalidRequest", "Directory continuation token scope mismatch", 400),
        invalid_token(), invalid_token()};
    const auto after = models::aws::paging::read(token, token_scope(account, region), refusals);
    // A token can match its scope and still carry something other than a name.
    if (!after.is_string()) throw invalid_token();
    return after.get<std::string>();
}

}  // namespace quoravin::services::s3::directory
