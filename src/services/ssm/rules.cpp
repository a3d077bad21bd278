/*
 * Checks parameter names, labels, policies and listing filters, and derives ARNs and expiry
 * instants from them. A refusal is thrown as an AwsError, except that valid_label returns a bool.
 * Nothing is kept between calls. A policies text goes through parse_policies, and expiration and
 * encoded_policies read JSON of the form it returns. The order of the checks decides which error
 * an input with several faults gets, so moving a check changes what the caller sees.
 */
#include "services/ssm/rules.hpp"

#include <algorithm>
#include <array>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/ssm/arns.hpp"

namespace quoravin::services::ssm {

namespace {

using models::json::member_of;
using nlohmann::json;

// Bounds the whole ARN, so the room for a name depends on region and account. The 45-byte prefix
// "arn:aws:ssm:us-east-1:000000000000:parameter/" leaves 966 bytes for the unslashed name.
constexpr std::size_t max_arn_bytes = 1011;
constexpr std::size_t max_levels = 15;
constexpr std::size_t max_policy_bytes = 4096;
constexpr std::size_t max_policies = 10;
constexpr std::size_t max_filter_values = 50;
constexpr std::size_t max_filter_value_bytes = 1024;

AwsError bad_name() {
    return AwsError::client("ValidationException", "Invalid parameter name or hierarchy");
}

// Compares ASCII ranges instead of calling std::isalnum, so the locale has no influence and the
// bytes of multi-byte UTF-8 characters are refused.
bool letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text`, lower-cased, begins with "aws" or "ssm" (texts of three bytes or more).
bool reserved(std::string_view text) {
    // The three reads below need this guard; a text such as "aw" is too short to be reserved.
    if (text.size() < 3) return false;
    const std::array<char, 3> head{lower(text[0]), lower(text[1]), lower(text[2])};
    const std::string_view start(head.data(), head.size());
    return start == "aws" || start == "ssm";
}

bool notification(std::string_view type) {
    return type == "NoChangeNotification" || type == "ExpirationNotification";
}

AwsError policy_type_required() {
    return AwsError::client("ValidationException", "Policy Type is required");
}
AwsError notifications_unsupported() {
    return AwsError::client("UnsupportedOperation",
                            "Notification policies require an event delivery backend");
}
AwsError unsupported_type() {
    return AwsError::client("InvalidPolicyTypeException", "Unsupported parameter policy type");
}
AwsError bad_attribute(std::string message) {
    return AwsError::client("InvalidPolicyAttributeException", std::move(message));
}

// Steps 7a to 7d for the one Expiration policy.
void check_expiration(const json& policy) {
    // The caller has already found Type to be "Expiration", a fact the member count below relies
    // on.
    const auto* version = models::json::text_member(policy, "Version");
    if (version == nullptr || *version != "1.0") {
        throw bad_attribute("Expiration policy must have Version 1.0");
    }
    const auto* attributes = member_of(policy, "Attributes");
    const auto* timestamp =
        attributes ? models::json::text_member(*attributes, "Timestamp") : nullptr;
    if (timestamp == nullptr) throw bad_attribute("Expiration timestamp is required");
    // Only whether the timestamp reads matters here. The instant is dropped, and expiration reads
    // the text again.
    if (!models::date_time::parse_rfc3339_offset(*timestamp)) {
        throw bad_attribute("Expiration timestamp must use RFC3339 format");
    }
    // Type, Version and Attributes are known to be present by now, so any other size means an
    // extra member. The attributes pointer can't be null here, because a timestamp was found
    // through it.
    if (policy.size() != 3 || attributes->size() != 1) {
        throw bad_attribute("Expiration policy contains unsupported attributes");
    }
}

bool allowed_key(std::string_view key, bool by_path) {
    if (by_path) return key == "Type" || key == "KeyId" || key == "Label";
    static constexpr std::array<std::string_view, 6> keys{"Type", "Name",  "Path",
                                                          "Tier", "KeyId", "DataType"};
    return std::find(keys.begin(), keys.end(), key) != keys.end() || key.starts_with("tag:");
}

// Expects a key that allowed_key has passed: the last line serves Type, Tier, KeyId, DataType and
// the "tag:" keys, and would accept an unknown key as well.
bool allowed_option(std::string_view key, std::string_view option) {
    if (key == "Label") return option == "Equals";
    if (key == "Name") return option == "BeginsWith" || option == "Contains" || option == "Equals";
    if (key == "Path") return option == "OneLevel" || option == "Recursive";
    return option == "Equals" || option == "BeginsWith";
}

}  // namespace

std::string arn_prefix(std::string_view region, std::string_view account) {
    return models::ssm::parameter_arn_prefix(region, account);
}

// The result points into the caller's text and must not outlive it. A name made of slashes alone
// gives an empty view.
std::string_view unslashed(std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    return name;
}

std::string parameter_arn(std::string_view region, std::string_view account,
                          std::string_view name) {
    return arn_prefix(region, account).append(unslashed(name));
}

void validate_name(std::string_view name, std::size_t arn_length) {
    const auto rest = unslashed(name);
    // The reserved words are looked for after the leading slashes and only at the start, so
    // "/AWS/x" is refused while "/a/aws" passes.
    if (name.empty() || arn_length > max_arn_bytes || reserved(rest)) throw bad_name();
    for (const char c : name) {
        if (!letter_or_digit(c) && c != '_' && c != '.' && c != '-' && c != '/') throw bad_name();
    }
    std::size_t pieces = 0;
    std::size_t start = 0;
    // Walks the levels between slashes. For "/a//b" the rest is "a//b": the first piece is "a",
    // the second is empty and is refused. "/a/" fails the same way, as its last piece starts at
    // the end of the text, where substr still gives an empty view.
    for (;;) {
        const auto slash = rest.find('/', start);
        const auto piece =
            rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // Counting before comparing lets the fifteenth level pass and stops at the sixteenth.
        if (piece.empty() || ++pieces > max_levels) throw bad_name();
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A name with levels must begin with a slash: "a/b" is refused, while "a" and "/a/b" pass.
    if (name.find('/') != std::string_view::npos && !name.starts_with('/')) throw bad_name();
}

bool valid_label(std::string_view label) {
    // The empty check must stay ahead of front(), which is undefined on an empty view.
    if (label.empty() || label.size() > 100) return false;
    if (label.front() >= '0' && label.front() <= '9') return false;
    if (reserved(label)) return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return letter_or_digit(c) || c == '.' || c == '-' || c == '_';
    });
}

json parse_policies(std::string_view text) {
    if (text.size() > max_policy_bytes) {
        throw AwsError::client("ValidationException", "Policies exceed the size limit");
    }
    json policies;
    try {
        policies = models::json::parse(text);
    } catch (const models::json::SyntaxError&) {
        // Null is not an array, so malformed text gets the same error as well-formed JSON of
        // another type.
        policies = nullptr;
    }
    if (!policies.is_array()) {
        throw AwsError::client("ValidationException", "Policies must be a JSON array");
    }
    // Counted before any element is looked at, so eleven invalid entries report the limit and not
    // a missing Type.
    if (policies.size() > max_policies) {
        throw AwsError::client("PoliciesLimitExceededException",
                               "At most 10 policies are supported");
    }
    if (policies.empty()) return policies;
    const auto* type = models::json::text_member(policies[0], "Type");
    if (type == nullptr) throw policy_type_required();
    if (notification(*type)) throw notifications_unsupported();
    if (*type != "Expiration") throw unsupported_type();
    check_expiration(policies[0]);
    // A single Expiration policy is the only non-empty list accepted. Every path below throws, and
    // the second entry only selects the error; later entries are not read.
    if (policies.size() == 1) return policies;
    const auto* second = models::json::text_member(policies[1], "Type");
    if (second == nullptr) throw policy_type_required();
    if (*second == "Expiration") {
        throw AwsError::client("IncompatiblePolicyException", "Expiration policy must be unique");
    }
    if (notification(*second)) throw notifications_unsupported();
    throw unsupported_type();
}

std::optional<double> expiration(const json& policies) {
    // Unlike parse_policies, this answers unusable input with no value instead of throwing.
    if (!policies.is_array()) return std::nullopt;
    for (const auto& policy : policies) {
        const auto* type = models::json::text_member(policy, "Type");
        if (type == nullptr || *type != "Expiration") continue;
        const auto* attributes = member_of(policy, "Attributes");
        const auto* timestamp =
            attributes ? models::json::text_member(*attributes, "Timestamp") : nullptr;
        if (timestamp == nullptr) return std::nullopt;
        const auto read = models::date_time::parse_rfc3339_offset(*timestamp);
        if (!read) return std::nullopt;
        // The integer division drops anything below a millisecond: 250,999,999 nanoseconds count
        // as 250 milliseconds.
        const auto millis = read->utc.seconds * 1000 + read->utc.nanos / 1'000'000;
        return static_cast<double>(millis) / 1000.0;
    }
    return std::nullopt;
}

// Each PolicyText is a string holding the policy serialized again, so the spacing of the request
// is not kept. JSON null has nothing to iterate and gives an empty array.
json encoded_policies(const json& policies) {
    json out = json::array();
    for (const auto& policy : policies) {
        const auto* type = member_of(policy, "Type");
        out.push_back({{"PolicyStatus", "Pending"},
                       {"PolicyText", policy.dump()},
                       {"PolicyType", type != nullptr ? *type : json(nullptr)}});
    }
    return out;
}

// The view may point into the filter, which has to outlive it.
std::string_view option_of(const models::ssm::ParameterFilter& filter) {
    return filter.option ? std::string_view(*filter.option) : std::string_view("Equals");
}

void validate_filters(const std::vector<models::ssm::ParameterFilter>& filters, bool by_path) {
    for (const auto& filter : filters) {
        // One to 50 values are needed, each of 1 to 1024 bytes. The size is counted in bytes, not
        // characters.
        const bool values_ok =
            !filter.values.empty() && filter.values.size() <= max_filter_values &&
            std::all_of(filter.values.begin(), filter.values.end(), [](const std::string& value) {
                return !value.empty() && value.size() <= max_filter_value_bytes;
            });
        // A Path filter without an option is refused here, because the missing option reads as
        // "Equals", which Path does not take.
        if (!allowed_key(filter.key, by_path) || !allowed_option(filter.key, option_of(filter)) ||
            !values_ok) {
            throw AwsError::client("InvalidFilterKey", "Unsupported parameter filter or option");
        }
    }
}

}  // namespace quoravin::services::ssm
