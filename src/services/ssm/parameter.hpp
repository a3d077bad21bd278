// Parameter and Version: one stored parameter of the Parameter Store with its versions, labels
// and tags, and the records' JSON forms in the "ssm" document. Records are immutable once made
// and shared (std::shared_ptr<const ...>) between the live state, its copies and readers; a
// change makes a new record. Safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quoravin::services::ssm {

struct Version {
    std::uint64_t number = 0;
    // For a SecureString the sealed text ("quoravin:v1:..."), never the clear value.
    std::string value;
    std::string kind;
    // Seconds since the epoch, from whole milliseconds.
    double modified = 0;
    std::optional<std::string> description;
    std::optional<std::string> pattern;
    // "Standard" or "Advanced".
    std::string tier;
    // A JSON array: empty, or one Expiration policy.
    nlohmann::json policies = nlohmann::json::array();
    // Always `expiration(policies)`.
    std::optional<double> expires;
    // The KMS key a SecureString's put named, as it named it; none: the default alias.
    std::optional<std::string> key_id;
    // The bytes of the version's JSON text, set by `sized`.
    std::size_t stored_bytes = 0;

    // The KeyId a SecureString is shown with (its key, else "alias/aws/ssm"); none for the other
    // kinds.
    std::optional<std::string> shown_key() const;
};

// `version` with its stored size measured.
std::shared_ptr<const Version> sized(Version version);

using VersionPtr = std::shared_ptr<const Version>;

struct Parameter {
    std::string name;
    std::string arn;
    // 1 to 100 versions by number.
    std::map<std::uint64_t, VersionPtr> versions;
    std::map<std::string, std::uint64_t> labels;
    std::map<std::string, std::string> tags;

    // The highest-numbered version.
    const Version& latest() const { return *versions.rbegin()->second; }
    // The DescribeParameters entry: members in byte order, read from the latest version.
    nlohmann::json metadata() const;
    // The labels on version `number`, in byte order.
    std::vector<std::string> labels_of(std::uint64_t number) const;
    // About the bytes the parameter takes in the document.
    std::size_t stored_size() const;
};

using ParameterPtr = std::shared_ptr<const Parameter>;

// Whether the latest version has not expired at `now` (seconds since the epoch, from whole
// milliseconds): an expiry at `now` has passed.
bool active(const Parameter& parameter, double now);
// Milliseconds since the epoch as the seconds `active` compares.
inline double seconds_of(std::int64_t millis) { return static_cast<double>(millis) / 1000.0; }

// The JSON forms. Every member is written, null for an absent optional one.
nlohmann::json to_json(const Version& version);
nlohmann::json to_json(const Parameter& parameter);
// The JSON form without the versions, as a change record carries it.
nlohmann::json heading_json(const Parameter& parameter);
// The records of the JSON forms; the version numbers of `versions` are read from the member
// names. Throws std::invalid_argument for a member missing or of another type.
Version version_of(const nlohmann::json& value);
Parameter parameter_of(const nlohmann::json& value);
// The name, ARN, labels and tags of a heading (no versions). Throws as `parameter_of`.
Parameter heading_of(const nlohmann::json& value);
// A version number written as a member name; throws std::invalid_argument for anything else.
std::uint64_t version_number(const std::string& text);

}  // namespace quoravin::services::ssm
