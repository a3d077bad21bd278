// The replication configuration of a bucket: the reader of a ReplicationConfiguration document
// (kept verbatim as the bucket's "replication" setting) into one `Replica` entry per enabled
// rule, with the refusals a document gets. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::services::s3::delivery {

// One enabled rule, in document order.
struct Replica {
    std::string bucket;  // destination bucket name: the destination bucket ARN's path
    std::string role;    // the configuration's Role ARN, the same for every rule
    std::string prefix;  // empty when the rule names none
    std::vector<std::pair<std::string, std::string>> tags;  // filter tags; value empty if absent
    std::optional<std::string> source_access_point;
    std::optional<std::string> target_access_point;
    bool delete_markers = false;  // DeleteMarkerReplication Status "Enabled"
    bool operator==(const Replica&) const = default;
};

// Reads a ReplicationConfiguration; a document whose rules are all disabled reads as no entries.
// Throws the document's first refusal: "InvalidArgument" 400 ("Invalid XML", "Expected
// ReplicationConfiguration", "Replication Role required", "Invalid replication role", "Rule
// Status required", "Invalid rule status", "Invalid or duplicate rule Priority", "Replication
// destination required", "Destination bucket required", "Invalid destination bucket", "Tag Key
// required", "Invalid delete-marker status", "Replication rule required") or "NotImplemented"
// 501 ("Unsupported configuration field", "Remote accounts and replica storage classes are
// unsupported", and the refusal of replication-time, metrics, encryption, selection criteria,
// access-control translation and existing-object elements).
std::vector<Replica> replication(std::string_view body);

}  // namespace quoravin::services::s3::delivery
