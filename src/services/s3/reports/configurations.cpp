// The report configurations of a bucket: storing with every rule of its kind, reading, paged
// listing and deletion, and the reports provider slot.
#include "services/s3/reports/configurations.hpp"

#include <algorithm>
#include <array>

#include "models/s3/arns.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/components.hpp"
#include "services/s3/reports/configuration_errors.hpp"
#include "services/s3/reports/filter.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/reports/token.hpp"

namespace quoravin::services::s3::reports {

namespace {

// Counted for each kind in a bucket separately, not over all kinds together.
constexpr std::size_t kMaxConfigurations = 1000;
constexpr std::size_t kPageSize = 100;
constexpr std::size_t kMaxPrefixBytes = 1024;

// Names are matched exactly, case included; validate_fields refuses anything not in this list.
constexpr std::array<std::string_view, 15> kInventoryFields = {
    "Size",
    "LastModifiedDate",
    "StorageClass",
    "ETag",
    "IsMultipartUploaded",
    "ReplicationStatus",
    "EncryptionStatus",
    "ObjectLockRetainUntilDate",
    "ObjectLockMode",
    "ObjectLockLegalHoldStatus",
    "ChecksumAlgorithm",
    "IntelligentTieringAccessTier",
    "BucketKeyStatus",
    "ObjectAccessControlList",
    "ObjectOwner",
};

// Both ends are inclusive, in days.
struct TierRange {
    std::string_view tier;
    std::int64_t least;
    std::int64_t most;
};
constexpr std::array<TierRange, 2> kTierRanges = {
    TierRange{"ARCHIVE_ACCESS", 90, 730},
    TierRange{"DEEP_ARCHIVE_ACCESS", 180, 730},
};

// The member `name` of an object; a shared null for anything else.
const nlohmann::json& at(const nlohmann::json& value, std::string_view name) {
    // The static null gives callers a reference that outlives the call, so lookups can be nested:
    // with "Schedule" missing, at(at(c, "Schedule"), "Frequency") is null and fails the type check
    // that follows. A found member is a reference into `value`, which must outlive it.
    static const nlohmann::json none;
    if (!value.is_object()) return none;
    auto found = value.find(name);
    return found == value.end() ? none : *found;
}

bool is_text(const nlohmann::json& value, std::string_view expected) {
    // The type is tested first because get_ref throws on a value that is not a string.
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool one_of(const nlohmann::json& value, std::initializer_list<std::string_view> allowed) {
    for (auto entry : allowed) {
        if (is_text(value, entry)) return true;
    }
    return false;
}

// 1 to 64 ASCII letters, digits, "-", "_" and ".".
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    // "/" is not allowed, which matters beyond the id itself: receipt and generation keys use it
    // as their separator.
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

// Accepts one or two entries, each with a different tier and a day count within that tier's range.
// A missing member reads as null and is refused by the type check.
void validate_tierings(const nlohmann::json& tierings) {
    if (!tierings.is_array() || tierings.empty() || tierings.size() > 2) {
        throw invalid_configuration();
    }
    std::vector<std::string> seen;
    for (const auto& entry : tierings) {
        const auto& tier = at(entry, "AccessTier");
        const auto& days = at(entry, "Days");
        // A number written as 90.0 is a float in JSON and is refused, although its value is whole.
        if (!tier.is_string() || !days.is_number_integer()) throw invalid_configuration();
        const auto& name = tier.get_ref<const std::string&>();
        // A tier may appear once only, even if the day counts differ.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            throw invalid_configuration();
        }
        seen.push_back(name);
        const auto count = days.get<std::int64_t>();
        bool allowed = false;
        for (const auto& range : kTierRanges) {
            // An unknown tier matches no range and is refused like a bad count. For
            // DEEP_ARCHIVE_ACCESS, 90 days fails and 180 passes; for ARCHIVE_ACCESS, 90 passes and
            // 731 fails.
            allowed =
                allowed || (name == range.tier && count >= range.least && count <= range.most);
        }
        if (!allowed) throw invalid_configuration();
    }
}

void validate_fields(const nlohmann::json& fields) {
    // The list is optional: when it is absent, at() yields null and there is nothing to check.
    if (!fields.is_array()) return;
    for (const auto& field : fields) {
        const bool supported =
            field.is_string() &&
            std::find(kInventoryFields.begin(), kInventoryFields.end(),
                      field.get_ref<const std::string&>()) != kInventoryFields.end();
        if (!supported) throw AwsError("NotImplemented", "Unsupported inventory field", 501);
    }
}

// Receipts are ordered by key, so those sharing a prefix lie side by side: lower_bound finds the
// first, the loop walks to the end of the run, and one erase removes it. With no match the range
// is empty.
void drop_receipts(State& state, const std::string& prefix) {
    auto first = state.receipts.lower_bound(prefix);
    auto last = first;
    while (last != state.receipts.end() && last->first.starts_with(prefix)) ++last;
    state.receipts.erase(first, last);
}

// The closing "/" keeps ids apart: "inventory/a/" does not match the receipts of "inventory/ab/".
std::string receipt_prefix(std::string_view kind, std::string_view id) {
    return std::string(kind) + "/" + std::string(id) + "/";
}

}  // namespace

// Returns shared ownership taken under the lock, so a caller can go on using its provider after
// another thread has replaced it.
std::shared_ptr<const ReportsProvider> ReportConfigurations::reports_provider() const {
    std::lock_guard lock(reports_mutex_);
    if (!reports_) {
        throw AwsError("NotImplemented",
                       "A configured reports worker and Iceberg provider are required", 501);
    }
    return reports_;
}

// Setting null empties the slot; reports_provider then throws "NotImplemented" again.
void ReportConfigurations::set_reports_provider(std::shared_ptr<const ReportsProvider> provider) {
    std::lock_guard lock(reports_mutex_);
    reports_ = std::move(provider);
}

// Checks the shape of the destination first, then the target bucket, and asks the provider for the
// write permission last, once the name and prefix that go into it are known.
void ReportConfigurations::validate_report_destination(const ReportsProvider& provider,
                                                       std::string_view region,
                                                       const nlohmann::json& destination) const {
    if (!is_text(at(destination, "Format"), "CSV")) {
        throw AwsError("NotImplemented", "Only CSV report output is implemented", 501);
    }
    // The presence of "SSEKMS" decides, whatever its value; other encryption settings pass.
    if (const auto& encryption = at(destination, "Encryption");
        encryption.is_object() && encryption.contains("SSEKMS")) {
        throw AwsError("NotImplemented",
                       "Report-specific KMS overrides are unavailable; destination default "
                       "encryption applies",
                       501);
    }
    const auto& arn = at(destination, "Bucket");
    if (!arn.is_string()) throw invalid_configuration();
    const std::string_view text = arn.get_ref<const std::string&>();
    const auto path = models::s3::bucket_arn_path(text);
    // A "/" would mean a path below the bucket, while a destination must be the bucket itself.
    if (!path || path->find('/') != std::string_view::npos) throw invalid_configuration();
    const auto name = *path;
    const auto target = s3().bucket(name);
    const auto& owner = at(destination, "AccountId");
    // The account is compared only when given as a string; the region must match in every case.
    if (target->region != region ||
        (owner.is_string() && owner.get<std::string>() != s3().account())) {
        throw AwsError("AccessDenied", "Report destination must be owned in the source region",
                       403);
    }
    std::string prefix;
    if (const auto& given = at(destination, "Prefix"); given.is_string()) {
        prefix = given.get<std::string>();
        if (prefix.size() > kMaxPrefixBytes) throw invalid_configuration();
    }
    provider.require("s3:PutObject", models::s3::object_arn(name, prefix + "*"), std::nullopt);
}

// Every check runs before update_bucket, except the limit on the number of configurations, which
// needs the current state. A refusal therefore leaves the stored configuration, its receipts and
// its generation as they were.
void ReportConfigurations::configure_report(std::string_view bucket_name, std::string_view kind,
                                            std::string_view id,
                                            const nlohmann::json& configuration) {
    // The id inside the document must equal the one in the call, so a document cannot be stored
    // under a different id.
    if (!valid_id(id) || !is_text(at(configuration, "Id"), id)) throw invalid_configuration();
    const auto provider = reports_provider();
    const auto source = s3().bucket(bucket_name);
    validate_filter(at(configuration, "Filter"));
    const std::string bucket_arn = models::s3::bucket_arn(bucket_name);
    // Metrics reports are written back into the source bucket, so the permission is asked for
    // there, under the report's own id.
    if (kind == "metrics") {
        provider->require(
            "s3:PutObject",
            bucket_arn + "/" + std::string(reports_prefix) + "metrics/" + std::string(id) + "/*",
            std::nullopt);
    } else if (kind == "tiering") {
        if (!one_of(at(configuration, "Status"), {"Enabled", "Disabled"})) {
            throw invalid_configuration();
        }
        // Checked after the status, so a malformed status gives 400 even where the archive worker
        // is not available.
        if (!s3().archive().archive_provider_available()) {
            throw AwsError("NotImplemented",
                           "Intelligent tiering requires the archive worker capability", 501);
        }
        validate_tierings(at(configuration, "Tierings"));
    } else if (kind == "inventory") {
        if (!one_of(at(configuration, "IncludedObjectVersions"), {"All", "Current"}) ||
            !at(configuration, "IsEnabled").is_boolean() ||
            !one_of(at(at(configuration, "Schedule"), "Frequency"), {"Daily", "Weekly"})) {
            throw invalid_configuration();
        }
        validate_report_destination(*provider, source->region,
                                    at(at(configuration, "Destination"), "S3BucketDestination"));
        validate_fields(at(configuration, "OptionalFields"));
    } else if (kind == "analytics") {
        // A missing StorageClassAnalysis or DataExport turns into null along the chain and ends in
        // the 501 below, not in a 400. The trailing underscore is needed because `export` is a C++
        // keyword.
        const auto& export_ = at(at(configuration, "StorageClassAnalysis"), "DataExport");
        if (!is_text(at(export_, "OutputSchemaVersion"), "V_1")) {
            throw AwsError("NotImplemented", "Only local storage-class analysis V_1 is supported",
                           501);
        }
        validate_report_destination(*provider, source->region,
                                    at(at(export_, "Destination"), "S3BucketDestination"));
    } else {
        // This also refuses "metadata", which the read and delete methods here do accept, and
        // keeps unknown kinds from being stored.
        throw invalid_configuration();
    }
    provider->require("s3:ListBucket", bucket_arn, std::nullopt);
    update_bucket(changes_, bucket_name, [&](models::s3::Bucket& working) {
        // Read again from the working bucket, not from `source`, which was fetched before the
        // checks and may be out of date by now.
        auto state = reports::state(working);
        auto& documents = state.configs[std::string(kind)];
        const std::string key(id);
        // Only a new id counts against the limit: with 1000 stored, replacing one of them passes
        // and a 1001st is refused.
        if (!documents.contains(key) && documents.size() >= kMaxConfigurations) {
            throw AwsError("TooManyConfigurations", "At most 1000 configurations are supported",
                           400);
        }
        documents.insert_or_assign(key, configuration);
        // Storing starts the report over, even with an identical document: for "inventory" and
        // "daily", everything under "inventory/daily/" goes and "inventory/daily" gets a fresh
        // generation.
        drop_receipts(state, receipt_prefix(kind, id));
        state.generations.insert_or_assign(std::string(kind) + "/" + key, s3().ids().uuid());
        // `state` is a local value, so without this the changes would be lost.
        save(working, state);
    });
}

nlohmann::json ReportConfigurations::report_configuration(
    std::string_view bucket_name, std::string_view kind,
    const std::optional<std::string>& id) const {
    const auto state = reports::state(*s3().bucket(bucket_name));
    // There is a single metadata configuration for the bucket, so the id is ignored for this kind.
    if (kind == "metadata") {
        if (state.metadata.is_null()) {
            throw AwsError("NoSuchConfiguration", "Configuration does not exist", 404);
        }
        return state.metadata;
    }
    if (!id) throw invalid_configuration();
    // An unknown kind is not told apart from a missing id: both end in the 404 below.
    auto documents = state.configs.find(std::string(kind));
    if (documents != state.configs.end()) {
        auto found = documents->second.find(*id);
        if (found != documents->second.end()) return found->second;
    }
    throw AwsError("NoSuchConfiguration", "Configuration does not exist", 404);
}

nlohmann::json ReportConfigurations::report_configurations(
    std::string_view bucket_name, std::string_view kind,
    const std::optional<std::string>& token) const {
    const auto state = reports::state(*s3().bucket(bucket_name));
    // An empty map with static lifetime lets `documents` bind by reference in both cases, without
    // copying the stored map.
    static const std::map<std::string, nlohmann::json> kNone;
    const auto found = state.configs.find(std::string(kind));
    const auto& documents = found == state.configs.end() ? kNone : found->second;
    // The digest takes in the bucket, the kind and every document, so storing or deleting a
    // configuration between two pages changes the listing that a token is tied to.
    const auto listing =
        digest(nlohmann::json::array({bucket_name, kind, nlohmann::json(documents)}));
    const auto after = decode_token(token, listing);
    auto items = nlohmann::json::array();
    std::string last;
    bool truncated = false;
    // upper_bound starts just past the last id of the previous page, so no entry is repeated. 250
    // configurations give pages of 100, 100 and 50.
    for (auto entry = documents.upper_bound(after); entry != documents.end(); ++entry) {
        // The test comes before the append, so only a 101st entry marks the page as truncated;
        // exactly 100 configurations make one full page with no token.
        if (items.size() == kPageSize) {
            truncated = true;
            break;
        }
        items.push_back(entry->second);
        last = entry->first;
    }
    nlohmann::json next;
    if (truncated) next = encode_token(listing, last);
    return {{"items", std::move(items)}, {"truncated", truncated}, {"next", std::move(next)}};
}

// Does not ask for the reports provider, so configurations can be removed while the slot is empty.
void ReportConfigurations::delete_report_configuration(std::string_view bucket_name,
                                                       std::string_view kind,
                                                       const std::optional<std::string>& id) {
    update_bucket(changes_, bucket_name, [&](models::s3::Bucket& working) {
        auto state = reports::state(working);
        if (kind == "metadata") {
            // The targets and the journal belong to the metadata configuration and go with it, so
            // a later one starts with neither.
            state.metadata = nullptr;
            state.targets.clear();
            state.journal.clear();
            drop_receipts(state, "metadata/");
        } else {
            if (!id || !valid_id(*id)) throw invalid_configuration();
            // Erasing an id that is not stored is no error, so a delete can be repeated. Receipts
            // and generation are removed as well, leaving nothing for a later configuration with
            // the same id to pick up.
            state.configs[std::string(kind)].erase(*id);
            drop_receipts(state, receipt_prefix(kind, *id));
            state.generations.erase(std::string(kind) + "/" + *id);
        }
        save(working, state);
    });
}

}  // namespace quoravin::services::s3::reports

namespace quoravin::services::s3::reports {}  // namespace quoravin::services::s3::reports
