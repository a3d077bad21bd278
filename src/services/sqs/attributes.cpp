/*
 * Checks a queue's attribute map and reads its redrive settings back out of the stored text.
 * validate_attrs sends each entry to the check for its name, then tests the rules that span
 * several entries, and the first failure leaves as an exception. Redrive documents are parsed
 * afresh from their text at each call: the validators turn a malformed one into an error, while
 * redrive_target and redrive answer with nothing. Both sides read the count through receive_count,
 * but only validation holds it to 1..1000.
 */
#include "services/sqs/attributes.hpp"

#include <array>
#include <limits>

#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/sqs/arns.hpp"
#include "services/sqs/input.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// Redrive documents are short; their nesting is bounded like every JSON input.
std::optional<json> parse_document(std::string_view text) {
    try {
        return models::json::parse(text);
    } catch (const std::exception&) {
        // Parse failures end here as an empty result, so each caller picks its own response: an
        // error when validating, no target when reading.
        return std::nullopt;
    }
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (const auto item : allowed) {
        if (value == item) return true;
    }
    return false;
}

// maxReceiveCount: a JSON integer of 0 or more, or a text of digits with an optional "+".
std::optional<std::uint64_t> receive_count(const json& policy) {
    const auto found = policy.find("maxReceiveCount");
    if (found == policy.end()) return std::nullopt;
    // Tested before is_number_integer, which is also true for unsigned numbers; in the other order
    // a value above the int64 maximum would be converted to a signed type that cannot hold it.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value < 0) return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    // Fractions, booleans, null and nested values end here, so 3.0 is no count although 3 and "3"
    // are.
    if (!found->is_string()) return std::nullopt;
    return models::decimal::parse_unsigned(found->get_ref<const std::string&>());
}

void validate_redrive(const State& state, std::string_view account, std::string_view region,
                      std::string_view name, const std::string& text) {
    // An empty text stands for no redrive policy; targeted_policy reads it the same way.
    if (text.empty()) return;
    const auto policy = parse_document(text);
    if (!policy) throw invalid_value("Invalid RedrivePolicy JSON");
    // A document that is not an object takes end() as its target, so it fails with the same
    // missing-parameter error as an object without the key.
    const auto target = policy->is_object() ? policy->find("deadLetterTargetArn") : policy->end();
    if (!policy->is_object() || target == policy->end()) {
        throw AwsError::missing_parameter("deadLetterTargetArn");
    }
    if (!target->is_string())
        throw AwsError::invalid_parameter("deadLetterTargetArn", "Expected string");
    const auto count = receive_count(*policy);
    if (!count) throw invalid_value("maxReceiveCount is required");
    // A count of 0 can be read but is refused here, as is 1001. This comes before the queue
    // lookup, so a bad count is reported even when the target does not exist.
    if (*count < 1 || *count > 1000) throw invalid_value("maxReceiveCount must be 1..1000");
    const auto key = state.key_of(region, target->get_ref<const std::string&>());
    if (!key) throw AwsError("QueueDoesNotExist", "The specified queue does not exist", 400);
    // Dereferenced without a test, which relies on key_of giving a key only for a queue that the
    // state holds.
    const auto& dead = *state.queue(*key);
    // A source named "orders.fifo" needs a target that also ends in ".fifo" and has another name.
    if (dead.name == name || is_fifo(dead.name) != is_fifo(name)) {
        throw invalid_value("DLQ must be different and have the same queue type");
    }
    const auto allow = dead.attrs.find("RedriveAllowPolicy");
    // A target without a RedriveAllowPolicy accepts every source of its type.
    if (allow == dead.attrs.end()) return;
    const auto allowed = parse_document(allow->second);
    if (!allowed) throw invalid_value("Invalid allow policy");
    const auto permission =
        allowed->is_object() ? allowed->find("redrivePermission") : allowed->end();
    // Without a permission given as a string the target stays open, just as for a value other than
    // "denyAll" and "byQueue" below.
    if (!allowed->is_object() || permission == allowed->end() || !permission->is_string()) return;
    const auto& value = permission->get_ref<const std::string&>();
    const auto refused = invalid_value("The DLQ does not allow this source queue");
    if (value == "denyAll") throw refused;
    if (value != "byQueue") return;
    const auto sources = allowed->find("sourceQueueArns");
    const std::string own = models::sqs::queue_arn(region, account, name);
    if (sources == allowed->end() || !sources->is_array()) throw refused;
    for (const auto& source : *sources) {
        // The match is on the exact ARN text built from region, account and name; entries that are
        // not strings are passed over.
        if (source.is_string() && source.get_ref<const std::string&>() == own) return;
    }
    throw refused;
}

void validate_allow(const std::string& text) {
    const auto policy = parse_document(text);
    if (!policy) throw invalid_value("Invalid RedriveAllowPolicy JSON");
    const auto permission = policy->is_object() ? policy->find("redrivePermission") : policy->end();
    if (!policy->is_object() || permission == policy->end() || !permission->is_string() ||
        !one_of(permission->get_ref<const std::string&>(), {"allowAll", "denyAll", "byQueue"})) {
        throw invalid_value("Invalid redrivePermission");
    }
    // The source list is looked at only for "byQueue"; with the other two permissions its content
    // is not checked.
    if (permission->get_ref<const std::string&>() != "byQueue") return;
    const auto sources = policy->find("sourceQueueArns");
    // Stays 0 when the list is absent, so a missing list and an empty one fail the same range test
    // below. The entries need only be strings: their form as ARNs is not checked.
    std::size_t count = 0;
    if (sources != policy->end()) {
        if (!sources->is_array()) throw invalid_value("Expected array of strings");
        for (const auto& source : *sources) {
            if (!source.is_string()) throw invalid_value("Expected string");
        }
        count = sources->size();
    }
    if (count < 1 || count > 10) throw invalid_value("sourceQueueArns must have 1..10 ARNs");
}

}  // namespace

Texts defaults() {
    return {{"DelaySeconds", "0"},
            {"VisibilityTimeout", "30"},
            {"MaximumMessageSize", "1048576"},
            {"MessageRetentionPeriod", "345600"},
            {"ReceiveMessageWaitTimeSeconds", "0"},
            {"SqsManagedSseEnabled", "false"}};
}

Texts fifo_defaults() {
    // These values must satisfy the cross-check in validate_attrs: a default of
    // "perMessageGroupId" would also need the scope "messageGroup".
    return {{"ContentBasedDeduplication", "false"},
            {"DeduplicationScope", "queue"},
            {"FifoThroughputLimit", "perQueue"}};
}

// The name's suffix alone decides, case included; the FifoQueue attribute is not consulted.
bool is_fifo(std::string_view name) { return name.ends_with(".fifo"); }

void range_str(std::string_view text, std::int64_t min, std::int64_t max) {
    const auto value = models::decimal::parse_signed(text);
    if (!value) throw invalid_value("Attribute must be an integer");
    // Both bounds are inclusive.
    if (*value < min || *value > max) throw invalid_value("Attribute outside allowed range");
}

std::int64_t attr_int(const Texts& attrs, std::string_view name) {
    const auto found = attrs.find(name);
    if (found == attrs.end()) return 0;
    // Text that does not parse also reads as 0, so the result alone cannot tell it from a stored
    // "0".
    return models::decimal::parse_signed(found->second).value_or(0);
}

void validate_attrs(const State& state, std::string_view account, std::string_view region,
                    std::string_view name, const Texts& attrs) {
    for (const auto& [attribute, value] : attrs) {
        // Numeric attributes are recognised by having bounds, so the names compared below are
        // those for which numeric_bounds gives none.
        if (const auto bounds = numeric_bounds(attribute)) {
            range_str(value, bounds->first, bounds->second);
        } else if (attribute == "FifoQueue" || attribute == "ContentBasedDeduplication") {
            if (value != "true" && value != "false") {
                throw invalid_value("Boolean attributes must be true or false");
            }
        } else if (attribute == "DeduplicationScope") {
            if (!one_of(value, {"messageGroup", "queue"}))
                throw invalid_value("Invalid DeduplicationScope");
        } else if (attribute == "FifoThroughputLimit") {
            if (!one_of(value, {"perQueue", "perMessageGroupId"})) {
                throw invalid_value("Invalid FifoThroughputLimit");
            }
        } else if (attribute == "SqsManagedSseEnabled") {
            // Only the exact text "false", which is also the default, passes; anything else is
            // answered as a request for encryption.
            if (value != "false") {
                throw AwsError("UnsupportedOperation", "Queue encryption is not implemented", 400);
            }
        } else if (one_of(attribute,
                          {"Policy", "KmsMasterKeyId", "KmsDataKeyReusePeriodSeconds"})) {
            // The name's presence is enough to fail, even with an empty value.
            throw AwsError("UnsupportedOperation",
                           "Queue policies and KMS encryption are not enforced and cannot be "
                           "configured",
                           400);
        } else if (attribute == "RedrivePolicy") {
            validate_redrive(state, account, region, name, value);
        } else if (attribute == "RedriveAllowPolicy") {
            validate_allow(value);
        } else {
            throw AwsError("InvalidAttributeName", attribute, 400);
        }
    }
    if (!is_fifo(name)) {
        for (const auto* fifo_only :
             {"ContentBasedDeduplication", "DeduplicationScope", "FifoThroughputLimit"}) {
            // Presence counts, not the value: ContentBasedDeduplication set to "false" is still
            // refused on a standard queue.
            if (attrs.contains(fifo_only))
                throw invalid_value("FIFO attributes require a FIFO queue");
        }
    }
    const auto limit = attrs.find("FifoThroughputLimit");
    const auto scope = attrs.find("DeduplicationScope");
    // An absent scope fails like a wrong one, so the caller must pass the merged map rather than
    // only the changed entries: a lone FifoThroughputLimit of "perMessageGroupId" is refused even
    // if the queue already has the scope "messageGroup".
    if (limit != attrs.end() && limit->second == "perMessageGroupId" &&
        (scope == attrs.end() || scope->second != "messageGroup")) {
        throw invalid_value("perMessageGroupId requires messageGroup deduplication");
    }
}

namespace {

// The RedrivePolicy document when it is an object naming its target as a text.
std::optional<json> targeted_policy(const Texts& attrs) {
    const auto found = attrs.find("RedrivePolicy");
    if (found == attrs.end() || found->second.empty()) return std::nullopt;
    auto policy = parse_document(found->second);
    if (!policy || !policy->is_object()) return std::nullopt;
    const auto target = policy->find("deadLetterTargetArn");
    // Past this test the document is an object with a string target, which lets both callers use
    // at() and get<std::string>() without a further check.
    if (target == policy->end() || !target->is_string()) return std::nullopt;
    return policy;
}

}  // namespace

std::optional<std::string> redrive_target(const Texts& attrs) {
    // The count plays no part here, so a policy with a target but no readable maxReceiveCount has
    // a target yet gives nothing from redrive.
    const auto policy = targeted_policy(attrs);
    if (!policy) return std::nullopt;
    return policy->at("deadLetterTargetArn").get<std::string>();
}

std::optional<std::pair<std::string, std::uint64_t>> redrive(const Texts& attrs) {
    const auto policy = targeted_policy(attrs);
    if (!policy) return std::nullopt;
    // The range is not tested again: a stored count of 0 would be returned as 0.
    const auto count = receive_count(*policy);
    if (!count) return std::nullopt;
    return std::pair{policy->at("deadLetterTargetArn").get<std::string>(), *count};
}

}  // namespace quoravin::services::sqs
