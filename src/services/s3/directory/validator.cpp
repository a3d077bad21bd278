/*
 * Decides whether a directory session's JSON binding still fits the live bucket, then turns a
 * binding that passes into policies and context for authorization. The check looks the bucket up
 * by name, reads its directory metadata, picks the token to compare, and requires token, zone and
 * region to match before it asks whether the zone is enabled. Building the authorization starts
 * with that check, so a stale binding throws before a policy is read.
 */
#include "services/s3/directory/validator.hpp"

#include "services/s3/components.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"

namespace quoravin::services::s3::directory {

using models::error::AwsError;

namespace {

std::string text_member(const nlohmann::json& binding, const char* name) {
    if (!binding.is_object()) return {};
    const auto found = binding.find(name);
    return found != binding.end() && found->is_string() ? found->get<std::string>() : "";
}

// An absent or non-string member is a mismatch even when `expected` is empty, which `text_member`
// could not tell apart.
bool same(const nlohmann::json& binding, const char* name, const std::string& expected) {
    if (!binding.is_object()) return false;
    const auto found = binding.find(name);
    return found != binding.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

bool creating(const nlohmann::json& binding) {
    if (!binding.is_object()) return false;
    const auto found = binding.find("creating");
    // Compares with a JSON boolean, so the string "true" or the number 1 does not count as
    // creating.
    return found != binding.end() && *found == true;
}

std::optional<std::string> scope_token(const nlohmann::json& binding, const DirectoryBucket& facts) {
    if (creating(binding)) return facts.creator;
    return facts.incarnation;
}

void LocalDirectoryValidator::validate(const nlohmann::json& binding) const {
    const auto s3 = s3_.lock();
    if (!s3) throw AwsError("InvalidClientTokenId", "Directory provider unavailable", 403);
    BucketPtr record;
    try {
        record = s3->bucket(text_member(binding, "bucket"));
    } catch (const AwsError&) {
        // A session fetched for a bucket about to be created holds while the name is free.
        if (creating(binding) &&
            s3->directory().directory_zone_enabled(text_member(binding, "zone"),
                                                   text_member(binding, "region"))) {
            return;
        }
        throw AwsError("InvalidClientTokenId", "Directory bucket no longer exists", 403);
    }
    const auto facts = metadata(*record);
    if (!facts) throw AwsError("InvalidRequest", "Not a directory bucket", 400);
    const auto token = scope_token(binding, *facts);
    // A creating binding with incarnation "a" matches only a bucket whose creator is "a"; a bucket
    // without a creator gives no token and falls through to the throw below.
    if (token && same(binding, "incarnation", *token) && same(binding, "zone", facts->zone) &&
        same(binding, "region", record->region)) {
        if (!s3->directory().directory_zone_enabled(facts->zone, record->region)) {
            throw AwsError("InvalidClientTokenId", "Local zone provider unavailable", 403);
        }
        return;
    }
    throw AwsError("InvalidClientTokenId", "Directory session no longer valid", 403);
}

models::authorization::ResourceAuthorization LocalDirectoryValidator::authorization(
    const nlohmann::json& binding) const {
    validate(binding);
    // Locked again because the pointer `validate` held is gone by now, and the service may have
    // ended in between.
    const auto s3 = s3_.lock();
    if (!s3) throw AwsError("InvalidRequest", "Directory provider unavailable", 400);
    const auto name = text_member(binding, "bucket");
    models::authorization::ResourceAuthorization out;
    BucketPtr record;
    try {
        record = s3->bucket(name);
    } catch (const AwsError& error) {
        // A bucket about to be created has no policy yet.
        if (error.code != "NoSuchBucket" || !creating(binding)) throw;
    }
    // `record` is still null here for a creating binding whose bucket does not exist: the result
    // then carries the session mode but no policy.
    if (record) {
        if (const auto policy = record->settings.find("policy");
            policy != record->settings.end()) {
            out.policies.push_back({"directory-policy/" + name, policy->second});
        }
    }
    out.context["s3express:SessionMode"] = {text_member(binding, "mode")};
    return out;
}

}  // namespace quoravin::services::s3::directory
