// Secret: one secret of the account as the secret catalog keeps it, with its versions, staging
// labels, rotation and replication state, and the record operations that the Secrets Manager
// operations share (the reply builders, the value reader `payload`, the version writer `write`,
// the label move `assign_stage`). Records are values; the catalog holds them as shared immutable
// records (std::shared_ptr<const Secret>) and a change writes a new one, so they are safe to read
// from any thread. Versions are shared the same way: copying a secret copies pointers only. The
// one exception is the time of the last read, a cell that every copy of a record shares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/secretsmanager/requests.hpp"
#include "services/secretsmanager/policy.hpp"

namespace quoravin::services::secretsmanager {

// The catalog key of a secret: (region, name), ordered by region, then name, byte by byte.
using Key = std::pair<std::string, std::string>;
// That order, comparing each text once (the pair's own order compares the region twice).
struct KeyOrder {
    bool operator()(const Key& a, const Key& b) const {
        const int region = a.first.compare(b.first);
        return region != 0 ? region < 0 : a.second < b.second;
    }
};
struct KeyHash {
    std::size_t operator()(const Key& key) const {
        const std::hash<std::string> hash;
        return hash(key.first) * 31 + hash(key.second);
    }
};

// The time of a secret's last read, kept in place: a read records it without writing a new
// record into the catalog, so its cost does not grow with the catalog. Every copy of a record
// shares the one cell, so a copy of the catalog shows the newest read. Safe from any thread.
class ReadTime {
  public:
    explicit ReadTime(std::optional<double> at = std::nullopt) { set(at); }
    std::optional<double> get() const;
    void set(std::optional<double> at);

  private:
    std::atomic<double> at_;  // NaN: never read
};

// The staging labels with a meaning of their own.
inline constexpr std::string_view current_stage = "AWSCURRENT";
inline constexpr std::string_view previous_stage = "AWSPREVIOUS";
inline constexpr std::string_view pending_stage = "AWSPENDING";

// At most this many versions and labels per secret; one day in seconds (the age an unlabelled
// version must reach before it may be evicted).
inline constexpr std::size_t max_versions = 100;
inline constexpr std::size_t max_stages = 20;
inline constexpr double day_seconds = 86'400;

// A secret value: text, or bytes.
struct SecretValue {
    enum class Kind { String, Binary };
    Kind kind = Kind::String;
    std::string bytes;

    bool operator==(const SecretValue&) const = default;
};

struct Version {
    Version(SecretValue value, double created);

    SecretValue value;
    double created = 0;
    // The bytes the version takes in the catalog document, measured once.
    std::size_t stored_size = 0;
};
using VersionHandle = std::shared_ptr<const Version>;

// Rotation settings and the rotation in progress.
struct Rotation {
    std::string function;  // ARN of the rotation function
    bool enabled = false;
    // The version id of the rotation in progress, kept after one that failed.
    std::optional<std::string> token;
    // "createSecret", "setSecret", "testSecret", "finishSecret", "failed", or empty.
    std::string phase;
    std::optional<double> last_rotated;
    // The error code of the last failed rotation.
    std::optional<std::string> error;

    bool operator==(const Rotation&) const = default;
};

namespace replication {

enum class ReplicaStatus { InSync, InProgress, Failed };

// "InSync", "InProgress", "Failed".
std::string_view text(ReplicaStatus status);
std::optional<ReplicaStatus> status_of(std::string_view text);

}  // namespace replication

struct Secret {
    std::string name;
    std::string arn;  // models::secretsmanager::secret_arn of "<name>-<6 characters>"
    std::optional<std::string> description;
    std::map<std::string, std::string> tags;
    std::map<std::string, VersionHandle> versions;
    std::map<std::string, std::string> stages;  // label to version id
    double created = 0;
    double changed = 0;
    // Shared by the copies of the record (see ReadTime).
    std::shared_ptr<ReadTime> accessed = std::make_shared<ReadTime>();
    std::optional<double> deleted;  // while scheduled for deletion: when it goes
    // The resource policy (null: none), read once when it was stored or loaded.
    std::shared_ptr<const SecretPolicy> policy;
    // The customer KMS key whose rights govern the secret's reads and writes, as the request
    // named it (a key id or key ARN); none: no customer key, and no call to KMS.
    std::optional<std::string> kms_key_id;
    std::optional<std::string> primary_region;  // on a replica
    // The principal that created the secret (models::iam::principal_of its caller); empty for
    // one made before owners were kept or by no verified caller. Its secrets hold a share of
    // the catalog (Book::Change::put).
    std::string owner;
    std::vector<std::string> replica_regions;   // on a primary
    std::uint64_t replication_generation = 0;
    std::map<std::string, replication::ReplicaStatus> replica_status;
    std::optional<Rotation> rotation;
    // In memory only: a promoted replica whose former primary still lists it.
    std::optional<std::string> promoted_from;

    // {"ARN", "Name"}.
    nlohmann::json identity() const;
    // The identity with "VersionId" and "VersionStages" (the labels of `version_id`, in order).
    nlohmann::json version_result(const std::string& version_id) const;
    // The DescribeSecret reply (`listing` false) or one ListSecrets entry (`listing` true).
    nlohmann::json metadata(bool listing) const;
    // The labels that name `version_id`, in ascending order.
    std::vector<std::string> labels_of(const std::string& version_id) const;

    // Stores `value` as `version_id` with `labels` at `now`; answers its version_result. Changes
    // this record in place and may have evicted versions before it throws: the caller works on
    // a copy it drops on error. Throws AwsError (400): "InvalidRequestException",
    // "ResourceExistsException" and "LimitExceededException" as the version rules say.
    nlohmann::json write(const std::string& version_id, const SecretValue& value,
                         std::vector<std::string> labels, double now);

    // The bytes its entry (key included) takes in the catalog document, near enough for the
    // catalog's size limit; costs no more than a pass over its versions, labels and tags.
    std::size_t stored_size(const Key& key) const;
    // Whether the two differ beyond their values, labels and times of change and access: such a
    // change is one of configuration.
    bool same_configuration(const Secret& other) const;
};

// The replication statuses of a secret: identity plus "ReplicationStatus", one entry per
// replica region in list order.
nlohmann::json replication_result(const Secret& secret);

// The value of a write: "SecretString" as text or "SecretBinary" decoded from base64; none when
// neither is given and `required` is false. Throws "InvalidParameterException" (400).
std::optional<SecretValue> payload(const models::secretsmanager::SecretWrite& write,
                                   bool required);

// The labels of a write: ["AWSCURRENT"] when absent; else 1 to 20 labels of 1 to 256 bytes.
// Throws "InvalidParameterException" (400).
std::vector<std::string> validated_stages(const std::optional<std::vector<std::string>>& stages);
// The rule of `validated_stages` for one label.
void validate_stage(std::string_view label);

// Puts `label` on `version_id`; "AWSCURRENT" moving away from another version leaves
// "AWSPREVIOUS" there.
void assign_stage(std::map<std::string, std::string>& stages, const std::string& label,
                  const std::string& version_id);

}  // namespace quoravin::services::secretsmanager
