/*
 * Turns the XML body of a bucket's replication configuration into a list of Replica values and
 * throws at the first thing it refuses. The root element and its Role are checked once, then each
 * Rule is checked and read in full before the next one, with the helpers in the unnamed namespace
 * reading its destination, prefix and tags. Disabled rules go through the same checks as enabled
 * ones and are dropped only at the very end. The functions share no state, so the order of the
 * checks alone decides which error a document with several faults gets.
 */
#include "services/s3/delivery/replication.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/s3/arns.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/delivery/notification.hpp"

namespace quoravin::services::s3::delivery {

using models::error::AwsError;

namespace {

// Refused at any depth inside a rule. ReplicationTime, Metrics, SourceSelectionCriteria and
// ExistingObjectReplication are also on the rule's list of allowed children, so that they get past
// that check and meet this more telling refusal instead of "Unsupported configuration field".
constexpr std::array<std::string_view, 6> refused_elements = {
    "Metrics",
    "ReplicationTime",
    "EncryptionConfiguration",
    "SourceSelectionCriteria",
    "AccessControlTranslation",
    "ExistingObjectReplication"};

AwsError replication_refusal(std::string message) {
    return AwsError("InvalidArgument", std::move(message), 400);
}

// The first child element named `name`; an empty node when there is none.
pugi::xml_node child_named(const pugi::xml_node& element, std::string_view name) {
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_element && models::xml_reader::local_name(child) == name) {
            return child;
        }
    }
    // An empty pugi node converts to false, which is how the callers tell that the element is
    // missing.
    return {};
}

// The leading character data of `element` itself, text and CDATA joined; nothing otherwise.
std::optional<std::string> own_text(const pugi::xml_node& element) {
    auto node = element.first_child();
    // An element without children has a null first child, whose type is neither of these, so
    // `<Prefix/>` gives nothing rather than an empty string.
    if (node.type() != pugi::node_pcdata && node.type() != pugi::node_cdata) return std::nullopt;
    std::string joined;
    // Stops at the first node of another kind: for `a<x/>b` the result is "a".
    for (; node && (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata);
         node = node.next_sibling()) {
        joined += node.value();
    }
    return joined;
}

// A 32-bit unsigned decimal, a leading plus sign allowed.
bool priority_number(std::string_view written) {
    // std::from_chars accepts no plus sign, so one is taken off here; a second one, as in "++1",
    // still fails.
    if (written.starts_with('+')) written.remove_prefix(1);
    if (written.empty()) return false;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
    // Both halves are needed: 4294967296 sets the out-of-range error, while "12x" parses as 12
    // without error but leaves `end` before the last character.
    return error == std::errc() && end == written.data() + written.size();
}

std::string destination_bucket(const pugi::xml_node& rule) {
    const auto destination = child_named(rule, "Destination");
    if (!destination) throw replication_refusal("Replication destination required");
    children(destination, {"Bucket", "Account", "StorageClass", "ReplicationTime", "Metrics",
                           "AccessControlTranslation", "EncryptionConfiguration"});
    const auto account = text(destination, "Account");
    const auto storage_class = text(destination, "StorageClass");
    // An empty Account or StorageClass element counts as absent. This comes before the Bucket
    // check, so a destination that also lacks its Bucket gets the 501.
    if ((account && !account->empty()) || (storage_class && !storage_class->empty())) {
        throw AwsError("NotImplemented",
                       "Remote accounts and replica storage classes are unsupported", 501);
    }
    const auto arn = text(destination, "Bucket");
    if (!arn) throw replication_refusal("Destination bucket required");
    const auto name = models::s3::bucket_arn_path(*arn);
    // A path with a slash names something inside a bucket: "arn:aws:s3:::d/x" is refused,
    // "arn:aws:s3:::d" gives "d".
    if (!name || name->find('/') != std::string_view::npos) {
        throw replication_refusal("Invalid destination bucket");
    }
    return std::string(*name);
}

// The prefix under Filter (the first Prefix at any depth) wins over the rule-level one.
std::string rule_prefix(const pugi::xml_node& rule, const pugi::xml_node& filter) {
    if (filter) {
        std::optional<std::string> found;
        bool seen = false;
        models::xml_reader::for_each_element(filter, [&](const pugi::xml_node& element) {
            if (seen || element == filter || models::xml_reader::local_name(element) != "Prefix")
                return;
            // Set before the text is read, so a first Prefix without text still ends the search:
            // later ones are ignored and the rule-level Prefix applies.
            seen = true;
            found = own_text(element);
        });
        if (found) return *found;
    }
    return text(rule, "Prefix").value_or("");
}

// Collects tags at any depth, so one placed directly under Filter and several grouped under And
// read the same way. Repeated keys are kept as separate pairs.
std::vector<std::pair<std::string, std::string>> rule_tags(const pugi::xml_node& filter) {
    std::vector<std::pair<std::string, std::string>> tags;
    if (!filter) return tags;
    models::xml_reader::for_each_element(filter, [&](const pugi::xml_node& element) {
        if (element == filter || models::xml_reader::local_name(element) != "Tag") return;
        auto key = text(element, "Key");
        if (!key) throw replication_refusal("Tag Key required");
        tags.emplace_back(std::move(*key), text(element, "Value").value_or(""));
    });
    return tags;
}

}  // namespace

std::vector<Replica> replication(std::string_view body) {
    // The pugi nodes used below are only handles into this document, so it has to stay alive until
    // the last rule is read.
    const auto document = xml(body);
    const auto root = document->document_element();
    if (models::xml_reader::local_name(root) != "ReplicationConfiguration") {
        throw replication_refusal("Expected ReplicationConfiguration");
    }
    children(root, {"Role", "Rule"});
    const auto role = text(root, "Role");
    if (!role) throw replication_refusal("Replication Role required");
    // Each half catches what the other lets through: an IAM user ARN ending in ":user/u" lacks
    // ":role/", while "arn:aws:s3:::role/x" contains it but is not an IAM ARN.
    if (!models::aws::installation_arn(*role, "iam") || role->find(":role/") == std::string::npos) {
        throw replication_refusal("Invalid replication role");
    }
    std::vector<Replica> entries;
    // Holds the priorities as written, so "1" and "01" count as different. Those of disabled rules
    // are recorded too and can clash with a later rule.
    std::vector<std::string> priorities;
    // Tells a document without a Rule, which is refused, from one whose rules are all disabled,
    // which gives an empty list.
    bool any_rule = false;
    for (const auto& rule : root.children()) {
        if (rule.type() != pugi::node_element || models::xml_reader::local_name(rule) != "Rule")
            continue;
        any_rule = true;
        children(rule, {"ID", "Id", "Priority", "Prefix", "Filter", "Status", "Destination",
                        "DeleteMarkerReplication", "ReplicationTime", "Metrics",
                        "SourceSelectionCriteria", "ExistingObjectReplication",
                        "LocalSourceAccessPoint", "LocalTargetAccessPoint"});
        const auto status = text(rule, "Status");
        if (!status) throw replication_refusal("Rule Status required");
        if (*status != "Enabled" && *status != "Disabled") {
            throw replication_refusal("Invalid rule status");
        }
        // Walks the whole rule, Destination and Filter included, before Priority and Destination
        // are read, so a refused element wins over faults in those.
        models::xml_reader::for_each_element(rule, [](const pugi::xml_node& element) {
            if (std::ranges::find(refused_elements, models::xml_reader::local_name(element)) !=
                refused_elements.end()) {
                throw AwsError("NotImplemented",
                               "External replication, KMS replication, existing-object backfill "
                               "and replication-time guarantees are unsupported",
                               501);
            }
        });
        if (auto priority = text(rule, "Priority")) {
            if (!priority_number(*priority) || std::ranges::find(priorities, *priority) !=
                                                   priorities.end()) {
                throw replication_refusal("Invalid or duplicate rule Priority");
            }
            priorities.push_back(std::move(*priority));
        }
        Replica entry;
        entry.bucket = destination_bucket(rule);
        entry.role = *role;
        const auto filter = child_named(rule, "Filter");
        entry.prefix = rule_prefix(rule, filter);
        entry.tags = rule_tags(filter);
        entry.source_access_point = text(rule, "LocalSourceAccessPoint");
        entry.target_access_point = text(rule, "LocalTargetAccessPoint");
        if (const auto markers = child_named(rule, "DeleteMarkerReplication")) {
            if (const auto marker_status = text(markers, "Status")) {
                if (*marker_status != "Enabled" && *marker_status != "Disabled") {
                    throw replication_refusal("Invalid delete-marker status");
                }
                entry.delete_markers = *marker_status == "Enabled";
            }
        }
        // Dropped only here, so that a disabled rule with a bad destination or tag is still
        // refused.
        if (*status == "Enabled") entries.push_back(std::move(entry));
    }
    if (!any_rule) throw replication_refusal("Replication rule required");
    return entries;
}

}  // namespace quoravin::services::s3::delivery
