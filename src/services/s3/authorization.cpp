// The resource side of an S3 authorization: the bucket policy and the condition keys that the
// request and the stored state give, for one bucket or object ARN. Reads, never changes.
#include <charconv>

#include "models/date_time.hpp"
#include "models/s3/arns.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/request_keys.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

using Context = models::authorization::ConditionContext;
using models::date_time::Instant;

// Replaces what the key held, so a key set here has one value and the later call wins.
void set(Context& context, std::string key, std::string value) {
    context.insert_or_assign(std::move(key), std::vector<std::string>{std::move(value)});
}

// The bucket's AbacStatus reads Enabled.
bool abac_enabled(const Bucket& bucket) {
    const auto stored = bucket.settings.find("abac");
    if (stored == bucket.settings.end()) return false;
    const auto document = models::xml_reader::read(stored->second);
    // A setting that cannot be read as XML counts as not enabled.
    if (!document) return false;
    const auto status = models::xml_reader::find(document->document_element(), "Status");
    return status && models::xml_reader::text(status) == "Enabled";
}

// Days from `now` to `until` (never below 0) in the shortest text that reads back the same.
std::string remaining_days(Instant until, Instant now) {
    // Truncates to whole seconds before dividing, so fractions of a second never show: 43,200
    // seconds give 0.5, and an instant already passed gives 0.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    const double days = static_cast<double>(std::max<std::int64_t>(micros / 1'000'000, 0)) / 86'400;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, days).ptr;
    return std::string(text, end);
}

// The directory bucket a directory bucket ARN ("…:bucket/<name>") names, when it
// exists and that is its ARN; none otherwise.
BucketPtr directory_bucket(const S3State& s3, std::string_view resource) {
    constexpr std::string_view marker = ":bucket/";
    if (!models::s3::directory_arn(resource)) return nullptr;
    const auto at = resource.find(marker);
    if (at == std::string_view::npos) return nullptr;
    BucketPtr record;
    try {
        record = s3.bucket(resource.substr(at + marker.size()));
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket" || error.code == "InvalidBucketName") return nullptr;
        throw;
    }
    // The lookup used only the name, so the whole ARN is compared as well. An ARN with the right
    // name but another region or account finds nothing, and neither does a bucket without
    // directory metadata.
    if (!directory::metadata(*record) || directory::arn(s3.account(), *record) != resource) {
        return nullptr;
    }
    return record;
}

}  // namespace

// Splits at the first slash, so later slashes stay in the key: "bkt/a/b" gives bucket "bkt" and
// key "a/b". Both "bkt" and "bkt/" give an empty key, which stands for the bucket itself.
std::optional<policy::AccessControl::ArnTarget> policy::AccessControl::arn_target(
    std::string_view resource) const {
    const auto path = models::s3::bucket_arn_path(resource);
    if (!path) return std::nullopt;
    const auto rest = *path;
    const auto slash = rest.find('/');
    const auto name = rest.substr(0, slash);
    ArnTarget target{nullptr,
                     std::string(slash == std::string_view::npos ? "" : rest.substr(slash + 1))};
    try {
        target.record = s3().bucket(name);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return std::nullopt;
        throw;
    }
    return target;
}

// Resolves the ARN first and returns an empty result, without even the fixed keys, when it names
// no bucket here. It then gathers the policy, the stored tags, the request's own keys and the
// object lock keys. It only collects; the decision is left to the caller.
models::authorization::ResourceAuthorization policy::AccessControl::authorization(
    request_keys::RequestFacts facts, std::string_view resource) {
    models::authorization::ResourceAuthorization result;
    auto target = arn_target(resource);
    // A directory bucket's control operations name it by its s3express ARN.
    if (auto directory = target ? nullptr : directory_bucket(s3(), resource)) {
        target = ArnTarget{std::move(directory), {}};
    }
    if (!target) return result;
    const auto& record = target->record;
    const auto& key = target->key;
    if (const auto policy = record->settings.find("policy"); policy != record->settings.end()) {
        // Fails the request instead of leaving the policy out, since an omitted policy would take
        // its Deny statements with it.
        if (!models::utf8::valid(policy->second)) {
            throw AwsError("InternalFailure", "Invalid stored policy", 500);
        }
        result.policies.push_back({"s3:" + record->name + "/policy", policy->second,
                                   policies_.get(policy->second)->reading});
    }
    auto& context = result.context;
    request_keys::add_fixed(context, s3().account_);
    // Bucket tags become condition keys only under enabled ABAC, each under both the aws: and the
    // s3: prefix.
    if (const auto tagging = record->settings.find("tagging");
        tagging != record->settings.end() && abac_enabled(*record)) {
        for (const auto& [tag, value] :
             settings::tags(tagging->second, settings::max_bucket_tags)) {
            set(context, "aws:ResourceTag/" + tag, value);
            set(context, "s3:ResourceTag/" + tag, value);
        }
    }
    // Only an ARN with a key has object tags to look up, and facts.version_id picks the version
    // they come from. A key that has no object yet, as in a first upload, adds none.
    if (!key.empty()) {
        try {
            for (const auto& tag :
                 s3().objects().metadata(record->name, key, facts.version_id)->tags) {
                set(context, "s3:ExistingObjectTag/" + tag.key, tag.value);
            }
        } catch (const AwsError&) {
        }
    }
    // Moves the keys out of facts, so nothing below may read facts.keys; the access point and lock
    // facts are untouched by this.
    request_keys::add_keys(context, std::move(facts.keys));
    // A request that came through an access point names it.
    if (facts.access_point) {
        set(context, "s3:DataAccessPointArn", *facts.access_point);
        set(context, "s3:DataAccessPointAccount", s3().account_);
    }
    const auto& lock = facts.lock;
    // Mode, legal hold and date are independent: a request that gives only one of them sets only
    // its key, and a condition on the others finds them absent.
    if (lock.mode) set(context, "s3:object-lock-mode", *lock.mode);
    if (lock.hold) set(context, "s3:object-lock-legal-hold", *lock.hold);
    // A given date sets both the date key and the days left, measured on the bucket's retention
    // clock. A request that clears retention has no date to report but still gives "0" days, so a
    // numeric condition on the remaining days has a value to compare.
    if (lock.until) {
        set(context, "s3:object-lock-retain-until-date",
            models::date_time::rfc3339(*lock.until, models::date_time::Zone::Numeric));
        set(context, "s3:object-lock-remaining-retention-days",
            remaining_days(*lock.until, s3().retention_now(*record)));
    } else if (lock.clears_retention) {
        set(context, "s3:object-lock-remaining-retention-days", "0");
    }
    return result;
}

}  // namespace quoravin::services::s3
