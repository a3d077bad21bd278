/*
 * Turns write requests into stored versions, builds the JSON replies for a secret and estimates
 * the bytes a record takes when stored. `payload` and `validated_stages` turn request fields into
 * a value and labels; `Secret::write` then checks deletion, rotation, repeats and limits before
 * `assign_stage` moves the labels. The replies grow from `identity`, and the sizes rest on
 * `escaped_size`. Nothing here takes a lock, so the caller of `write` must own the record it
 * changes.
 */
#include "services/secretsmanager/secret.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "models/base64.hpp"
#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;

// The bytes `text` takes as a JSON string, quotes included.
std::size_t escaped_size(std::string_view text) {
    // Starts at 2 for the quotes. The loop reads unsigned char because a byte of 0x80 or more
    // would be negative in a signed char and be counted as a control character. The text a, tab, b
    // gives 2 + 1 + 2 + 1 = 6.
    std::size_t size = 2;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
            c == '\t') {
            size += 2;
        } else if (c < 0x20) {
            size += 6;
        } else {
            size += 1;
        }
    }
    return size;
}

std::size_t value_size(const SecretValue& value) {
    if (value.kind == SecretValue::Kind::String) return escaped_size(value.bytes);
    // Counts a JSON array of decimal numbers with a comma after each. The bytes 7 and 255 give 2 +
    // 2 + 4 = 8, one more than [7,255] takes, which is near enough for an estimate.
    std::size_t size = 2;
    for (const unsigned char byte : value.bytes) size += (byte >= 100 ? 3 : byte >= 10 ? 2 : 1) + 1;
    return size;
}

// Lets `same_configuration` compare policies by text, since two records may hold separate policy
// objects with equal text. No policy gives nullopt, which differs from any text.
std::optional<std::string_view> policy_text(const Secret& secret) {
    if (!secret.policy) return std::nullopt;
    return secret.policy->text();
}

bool holds(const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

std::optional<double> ReadTime::get() const {
    // Relaxed order is enough: the cell is a single value and no other data is published through
    // it. NaN is unequal even to itself, so the test has to be isnan.
    const double at = at_.load(std::memory_order_relaxed);
    if (std::isnan(at)) return std::nullopt;
    return at;
}

void ReadTime::set(std::optional<double> at) {
    at_.store(at ? *at : std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
}

// `value_in` has been moved from when the body runs, so the size is taken from the member. A text
// of two plain letters gives 40 + 4 = 44.
Version::Version(SecretValue value_in, double created_in)
    : value(std::move(value_in)), created(created_in) {
    // {"created":<time>,"value":{"String":…}} or {"Binary":[…]}
    stored_size = 40 + value_size(value);
}

namespace replication {

std::string_view text(ReplicaStatus status) {
    switch (status) {
        case ReplicaStatus::InSync:
            return "InSync";
        case ReplicaStatus::InProgress:
            return "InProgress";
        case ReplicaStatus::Failed:
            return "Failed";
    }
    return "InSync";
}

std::optional<ReplicaStatus> status_of(std::string_view text) {
    if (text == "InSync") return ReplicaStatus::InSync;
    if (text == "InProgress") return ReplicaStatus::InProgress;
    if (text == "Failed") return ReplicaStatus::Failed;
    return std::nullopt;
}

}  // namespace replication

json Secret::identity() const { return {{"ARN", arn}, {"Name", name}}; }

std::vector<std::string> Secret::labels_of(const std::string& version_id) const {
    std::vector<std::string> out;
    // `stages` maps label to version, so this takes a full pass; the map's key order makes the
    // result ascending. An id without labels gives an empty list.
    for (const auto& [label, holder] : stages) {
        if (holder == version_id) out.push_back(label);
    }
    return out;
}

json Secret::version_result(const std::string& version_id) const {
    auto out = identity();
    out["VersionId"] = version_id;
    out["VersionStages"] = labels_of(version_id);
    return out;
}

json replication_result(const Secret& secret) {
    auto out = secret.identity();
    json statuses = json::array();
    for (const auto& region : secret.replica_regions) {
        const auto found = secret.replica_status.find(region);
        // A region without a recorded status counts as in sync, so `replica_status` need not have
        // an entry for each region.
        const auto status =
            found == secret.replica_status.end() ? replication::ReplicaStatus::InSync : found->second;
        const char* message = "Local regional replica committed";
        if (status == replication::ReplicaStatus::InProgress) {
            message = "Region partition holds replication";
        } else if (status == replication::ReplicaStatus::Failed) {
            message = "Region partition dropped replication";
        }
        statuses.push_back({{"Region", region},
                            {"Status", std::string(replication::text(status))},
                            {"StatusMessage", message},
                            {"LastAccessedDate", nullptr}});
    }
    out["ReplicationStatus"] = std::move(statuses);
    return out;
}

// Optional members that are unset are left out, not sent as null. `accessed` is read without a
// null check, so a record must carry its cell.
json Secret::metadata(bool listing) const {
    auto out = identity();
    out["CreatedDate"] = created;
    out["LastChangedDate"] = changed;
    out["RotationEnabled"] = rotation ? rotation->enabled : false;
    if (rotation) {
        out["RotationLambdaARN"] = rotation->function;
        if (rotation->last_rotated) out["LastRotatedDate"] = *rotation->last_rotated;
        if (rotation->error) out["LocalRotationError"] = *rotation->error;
    }
    json listed_tags = json::array();
    for (const auto& [key, value] : tags) listed_tags.push_back({{"Key", key}, {"Value", value}});
    out["Tags"] = std::move(listed_tags);
    if (primary_region) out["PrimaryRegion"] = *primary_region;
    if (!replica_regions.empty()) {
        out["ReplicationStatus"] = std::move(replication_result(*this)["ReplicationStatus"]);
    }
    json by_version = json::object();
    // Inverts the map: AWSCURRENT and X on v9 with AWSPREVIOUS on v1 become v1: [AWSPREVIOUS], v9:
    // [AWSCURRENT, X]. A version without labels does not appear.
    for (const auto& [label, holder] : stages) by_version[holder].push_back(label);
    out[listing ? "SecretVersionsToStages" : "VersionIdsToStages"] = std::move(by_version);
    if (description) out["Description"] = *description;
    if (kms_key_id) out["KmsKeyId"] = *kms_key_id;
    if (const auto read = accessed->get()) out["LastAccessedDate"] = *read;
    if (deleted) out["DeletedDate"] = *deleted;
    return out;
}

json Secret::write(const std::string& version_id, const SecretValue& value,
                   std::vector<std::string> labels, double now) {
    if (deleted) throw errors::scheduled_for_deletion();
    if (rotation && rotation->token) {
        // While a token is set, AWSCURRENT may move only in the phase finishSecret, even to the
        // token's own version. Both label checks come before the lookup of a repeat, so a repeated
        // write with such a label is refused too.
        if (rotation->phase != "finishSecret" && holds(labels, current_stage)) {
            throw errors::invalid_request(
                "AWSCURRENT cannot change before rotation testing completes");
        }
        if (version_id != *rotation->token && holds(labels, pending_stage)) {
            throw errors::invalid_request("AWSPENDING belongs to the active rotation version");
        }
    }
    if (const auto found = versions.find(version_id); found != versions.end()) {
        // A repeat with equal kind and bytes answers with the labels as they stand: those of this
        // request are not applied, and `changed` stays.
        if (found->second->value == value) return version_result(version_id);
        throw AwsError("ResourceExistsException",
                       "The version already exists with different secret data", 400);
    }
    if (versions.size() >= max_versions) {
        std::vector<std::pair<double, std::string>> evictable;
        std::set<std::string> labelled;
        for (const auto& stage : stages) labelled.insert(stage.second);
        for (const auto& [id, version] : versions) {
            // An age of exactly one day is enough, but a label keeps a version at any age.
            if (!labelled.contains(id) && version->created <= now - day_seconds) {
                evictable.emplace_back(version->created, id);
            }
        }
        // Oldest first, ties in ascending id (the pairs compare so).
        std::sort(evictable.begin(), evictable.end());
        for (const auto& [created_at, id] : evictable) {
            if (versions.size() < max_versions) break;
            versions.erase(id);
        }
        if (versions.size() >= max_versions) {
            throw AwsError("LimitExceededException", "Local secret version limit reached", 400);
        }
    }
    // The first version becomes current even when the request named only other labels.
    if (versions.empty() && !holds(labels, current_stage)) labels.emplace_back(current_stage);
    // Labels move on a copy, so a refusal leaves `stages` as it was. The count is taken after the
    // moves: a label already present adds nothing, while moving AWSCURRENT may add AWSPREVIOUS.
    auto moved = stages;
    for (const auto& label : labels) assign_stage(moved, label, version_id);
    if (moved.size() > max_stages) throw errors::too_many_stages();
    versions.emplace(version_id, std::make_shared<const Version>(value, now));
    stages = std::move(moved);
    changed = now;
    return version_result(version_id);
}

std::size_t Secret::stored_size(const Key& key) const {
    // Member names, punctuation and numbers of the entry and its record.
    std::size_t size = 400 + escaped_size(key.first) + escaped_size(key.second) +
                       escaped_size(name) + escaped_size(arn);
    if (description) size += escaped_size(*description);
    if (policy) size += escaped_size(policy->text());
    if (kms_key_id) size += escaped_size(*kms_key_id);
    if (primary_region) size += escaped_size(*primary_region);
    size += escaped_size(owner);
    // The 2 stands for colon and comma. In the next loop, AWSCURRENT on v1 gives 12 + 4 + 2 = 18.
    for (const auto& [tag, value] : tags) size += escaped_size(tag) + escaped_size(value) + 2;
    for (const auto& [label, holder] : stages) size += escaped_size(label) + escaped_size(holder) + 2;
    for (const auto& region : replica_regions) size += escaped_size(region) + 1;
    size += replica_status.size() * 32;
    if (rotation) {
        size += 120 + escaped_size(rotation->function) + escaped_size(rotation->phase);
        if (rotation->token) size += escaped_size(*rotation->token);
        if (rotation->error) size += escaped_size(*rotation->error);
    }
    // Adds the sizes measured when the versions were made, so the secret values are not scanned
    // again.
    for (const auto& [id, version] : versions) size += escaped_size(id) + 1 + version->stored_size;
    return size;
}

// Replica regions must match in list order. The whole rotation state takes part, so a new token or
// phase also counts as a difference.
bool Secret::same_configuration(const Secret& other) const {
    return name == other.name && arn == other.arn && description == other.description &&
           tags == other.tags && created == other.created && deleted == other.deleted &&
           policy_text(*this) == policy_text(other) && kms_key_id == other.kms_key_id &&
           primary_region == other.primary_region && replica_regions == other.replica_regions &&
           replication_generation == other.replication_generation &&
           replica_status == other.replica_status && rotation == other.rotation;
}

std::optional<SecretValue> payload(const models::secretsmanager::SecretWrite& write,
                                   bool required) {
    SecretValue value;
    if (!write.secret_string) {
        if (!write.secret_binary) {
            if (required) throw errors::invalid_parameter("A secret value is required");
            return std::nullopt;
        }
        // Decoding comes before the size check, so the limit applies to the decoded bytes and not
        // to the longer base64 text.
        auto bytes = models::base64::decode(*write.secret_binary);
        if (!bytes) throw errors::invalid_parameter("SecretBinary must be base64 encoded");
        value.kind = SecretValue::Kind::Binary;
        value.bytes = std::move(*bytes);
    } else {
        if (write.secret_binary) {
            throw errors::invalid_parameter("Specify SecretString or SecretBinary, never both");
        }
        value.bytes = *write.secret_string;
    }
    if (value.bytes.empty() || value.bytes.size() > 65'536) {
        throw errors::invalid_parameter("Secret value must contain 1 to 65536 bytes");
    }
    return value;
}

void validate_stage(std::string_view label) {
    if (label.empty() || label.size() > 256) {
        throw errors::invalid_parameter(
            "Specify 1 to 20 nonempty version stages of at most 256 characters");
    }
}

std::vector<std::string> validated_stages(const std::optional<std::vector<std::string>>& stages) {
    if (!stages) return {std::string(current_stage)};
    // A wrong count raises the same message as a bad label. Repeated labels are kept, and each one
    // counts toward the limit.
    if (stages->empty() || stages->size() > max_stages) validate_stage("");
    for (const auto& label : *stages) validate_stage(label);
    return *stages;
}

void assign_stage(std::map<std::string, std::string>& stages, const std::string& label,
                  const std::string& version_id) {
    if (label == current_stage) {
        const auto holder = stages.find(label);
        // Without the second test, putting AWSCURRENT on its own holder would move AWSPREVIOUS
        // there too. AWSPREVIOUS is written first because the final assignment overwrites the id
        // it is copied from; inserting into a std::map keeps `holder` valid.
        if (holder != stages.end() && holder->second != version_id) {
            stages[std::string(previous_stage)] = holder->second;
        }
    }
    stages[label] = version_id;
}

}  // namespace quoravin::services::secretsmanager
