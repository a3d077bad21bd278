/*
 * Validates and converts the configuration documents of Outposts buckets before they are stored or
 * answered. The checks return nothing and throw on the first broken rule, so a caller has to run
 * them before it stores a document. The replication rewrite works on its own copy and reaches
 * access points, routes and bucket records only through the lookups it is given. No state is kept
 * between calls.
 */
#include "services/s3control/regional/outposts_documents.hpp"

#include <set>
#include <utility>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::regional::documents {

namespace {

using nlohmann::json;

constexpr std::size_t outposts_rule_limit = 1000;

// Goes by the service part of the resolved ARN, colons included, so
// "arn:aws:s3:us-east-1:000000000000:accesspoint/gp-ap" does not count.
bool outposts_arn(const models::s3control::AccessPointResolution& access_point) {
    return access_point.arn.find(":s3-outposts:") != std::string::npos;
}

}  // namespace

void check_tagging(const json& tagging) {
    const auto& tags = member_or_null(tagging, "TagSet");
    if (!tags.is_array()) throw invalid_request("TagSet required");
    if (tags.size() > tag_limits.most_tags) throw invalid_request("Too many tags");
    std::set<std::string, std::less<>> keys;
    for (const auto& tag : tags) {
        const auto key = text(tag, "Key");
        const auto& value = member_or_null(tag, "Value");
        // The order of the conditions matters: get_ref throws nlohmann's own type error for a
        // value that is not a string, so is_string has to come first. insert reports false for a
        // key seen earlier in the set.
        if (!keys.insert(key).second || !value.is_string() ||
            !models::aws::tags::acceptable(key, value.get_ref<const std::string&>(), tag_limits)) {
            throw invalid_request("Invalid tags");
        }
    }
}

void check_versioning(bool mfa, const json& versioning_configuration) {
    if (mfa || versioning_configuration.contains("MFADelete")) {
        throw AwsError("NotImplemented", "MFA Delete is unavailable for local Outposts", 501);
    }
}

// Walks arrays and objects to any depth and looks at member names only, so {"Filter": {"And":
// {"Transition": {}}}} is refused although the transition is empty. Null, text and numbers end the
// walk.
void check_lifecycle(const json& configuration) {
    if (configuration.is_array()) {
        for (const auto& entry : configuration) check_lifecycle(entry);
        return;
    }
    if (!configuration.is_object()) return;
    for (const auto& [name, value] : configuration.items()) {
        if (name == "Transitions" || name == "Transition" ||
            name == "NoncurrentVersionTransitions" || name == "NoncurrentVersionTransition") {
            throw AwsError("NotImplemented",
                           "Outposts lifecycle archive transitions are unavailable", 501);
        }
        check_lifecycle(value);
    }
}

json versioning_status(const std::optional<std::string>& stored) {
    if (stored && stored->find("Enabled") != std::string::npos) return {{"Status", "Enabled"}};
    if (stored && stored->find("Suspended") != std::string::npos) {
        return {{"Status", "Suspended"}};
    }
    return json::object();
}

json rewrite_replication(const json& configuration, const OutpostsBucket& bucket,
                         const std::string& account, const ReplicaLookups& lookups) {
    json out = configuration;
    // The object test comes first because operator[] with a name throws on an array or text. On an
    // object without "Rules" it inserts null, which the array test then rejects.
    auto* rules = out.is_object() ? &out["Rules"] : nullptr;
    if (!rules || !rules->is_array() || rules->empty() || rules->size() > outposts_rule_limit) {
        throw invalid_request("Replication requires 1..1000 rules");
    }
    for (auto& rule : *rules) {
        const auto source = lookups.resolve(text(rule, "Bucket"));
        // The resolved access point has to lead to this bucket's own backing bucket, so an
        // Outposts access point of another bucket is refused as a source.
        if (!source || !outposts_arn(*source) || source->bucket != bucket.backing) {
            throw invalid_request(
                "Replication Rule.Bucket requires the source Outposts access point ARN");
        }
        lookups.route(*source);
        // A reference into `out`, so the edits to `destination` below land in the returned
        // document.
        auto& destination = rule["Destination"];
        const auto target = lookups.resolve(text(destination, "Bucket"));
        if (!target || !outposts_arn(*target)) {
            throw invalid_request(
                "Replication Destination.Bucket requires an Outposts access point ARN");
        }
        lookups.route(*target);
        // Two lookups lead from the access point to the replica: its backing bucket gives the
        // Outposts ARN, and the ARN gives the record with the Outpost, region and backing bucket.
        const auto replica_arn = lookups.outposts_resource(target->bucket);
        if (!replica_arn) throw AwsError("AccessDenied", "Access denied", 403);
        const auto replica = lookups.record(*replica_arn);
        if (!replica) {
            throw AwsError("NoSuchBucket", "Replica Outposts bucket does not exist", 404);
        }
        rule.erase("Bucket");
        // Stores the resolved ARN and not the caller's text, so a rule sent with the name "apa2"
        // is kept under its full ARN.
        rule["LocalSourceAccessPoint"] = source->arn;
        rule["LocalTargetAccessPoint"] = target->arn;
        lookups.replica_outpost(text(*replica, "OutpostId"), text(*replica, "Region"));
        // Compares buckets and not access points: two different access points of one bucket are
        // still self replication.
        if (member_or_null(*replica, "BucketArn") == json(bucket.arn)) {
            throw invalid_request("Self replication is forbidden");
        }
        const auto& named_account = member_or_null(destination, "Account");
        if (named_account.is_string() && named_account != json(account)) {
            throw AwsError("AccessDenied", "Access denied", 403);
        }
        const auto& storage_class = member_or_null(destination, "StorageClass");
        if (storage_class.is_string() && storage_class != json("OUTPOSTS")) {
            throw invalid_request("Outposts replica storage class must be OUTPOSTS");
        }
        // "Bucket" may be overwritten only now that the target is resolved from it. The two erases
        // also have to follow the checks above, which read "Account" and "StorageClass" by
        // reference.
        destination["Bucket"] = models::s3control::bucket_arn(text(*replica, "BackingBucket"));
        destination.erase("Account");
        destination.erase("StorageClass");
    }
    return out;
}

}  // namespace quoravin::services::s3control::regional::documents
