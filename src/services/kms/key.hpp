// Key: one symmetric KMS key as the "kms" catalog document keeps it, with its material decoded
// once. Records are immutable values shared through std::shared_ptr<const Key>: a change makes a
// new record. Safe to read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/kms/material.hpp"

namespace quoravin::services::kms {

// A year, the period of automatic rotation.
inline constexpr std::int64_t rotation_period = 31'536'000;
// The waiting period of a deletion scheduled without one, in days.
inline constexpr std::int64_t default_deletion_window = 30;

struct Key {
    std::string id;      // a lower-case hyphenated UUID
    std::string arn;     // models::kms::key_arn of its region, account and id
    std::string region;  // where it was created
    std::int64_t created = 0;
    bool enabled = true;
    std::optional<std::int64_t> deletion;  // while deletion is scheduled
    bool rotation = false;
    std::optional<std::int64_t> rotate_at;  // while rotation is on
    // Oldest first; a version number is the position here, the last the current material.
    std::vector<std::shared_ptr<const Material>> versions;
    std::optional<std::string> policy;  // absent: the default policy

    // "PendingDeletion", "Enabled" or "Disabled".
    std::string_view state() const;
    // The first moment at which the maintenance pass changes the key: its deletion, else its
    // rotation when it is enabled with rotation on; none when nothing is due ever.
    std::optional<std::int64_t> due() const;
    // The bytes its entry takes in the document, near enough for the catalog's size limit.
    std::size_t stored_size() const;
};

// The entry of the document: an object with the ten members, absent optional ones null.
nlohmann::json to_json(const Key& key);
// Reads an entry. Throws AwsError "InternalFailure" "Corrupt KMS catalog" for a missing or
// mistyped member or material that is not base64 of 32 bytes.
Key key_of(const nlohmann::json& entry);

// The DescribeKey/CreateKey reply: {"KeyMetadata": {...}} with every member KMS always sends of
// a customer managed symmetric key of its own origin ("Description" is empty: no key here has
// one), and "DeletionDate" while deletion is scheduled.
nlohmann::json metadata(const Key& key);

// The identifier of material version `version` (0-based) of the key `arn`: 64 lower-case hex
// digits, derived from the ARN and the version only, so it tells nothing of the material.
std::string material_id(std::string_view arn, std::uint64_t version);

// The default key policy of the account: its root may do everything.
std::string default_policy(std::string_view account);

}  // namespace quoravin::services::kms
