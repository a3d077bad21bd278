/*
 * Holds the request checks and small lookups that Batch Operations jobs rely on.
 * `validate_operation` finds the kind in a fixed table, refuses parameters the table does not
 * list, then hands the rest to the kind's own rules, using `bucket_arn` and `tags` from here.
 * Checks report failure by throwing, so a normal return means the input was accepted. The only
 * state that lives between calls is constant data built on first use.
 */
#include <array>
#include <cstdint>
#include <set>

#include "models/aws/paging.hpp"
#include "models/aws/tags.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::jobs {

using json = nlohmann::json;

namespace {

// At most 10 tags, keys of 1 to 128 bytes, values of at most 256 bytes ("aws:" not reserved).
constexpr models::aws::tags::Limits kTagLimits{.most_tags = 10};
constexpr std::size_t kDefaultPage = 100;
constexpr std::size_t kMaxPage = 1000;

// A parameter kind: its name and the members its parameters may hold.
struct OperationKind {
    std::string_view name;
    std::vector<std::string_view> members;
};

// Built once, on the first call, and never changed, so the pointers `validate_operation` takes
// into it stay valid. A new kind needs a row here, and a branch in `validate_operation` if its
// values need checking.
const std::array<OperationKind, 6>& kinds() {
    static const std::array<OperationKind, 6> table = {{
        {"LambdaInvoke", {"FunctionArn", "InvocationSchemaVersion"}},
        {"S3PutObjectCopy", {"TargetResource", "TargetKeyPrefix"}},
        {"S3PutObjectTagging", {"TagSet"}},
        {"S3DeleteObjectTagging", {}},
        {"S3PutObjectRetention", {"Retention"}},
        {"S3PutObjectLegalHold", {"LegalHold"}},
    }};
    return table;
}

// Absent and non-text values count as no match, so callers need no null test for the value itself.
// The comparison is case-sensitive: "on" does not match "ON".
bool string_is(const json* value, std::initializer_list<std::string_view> allowed) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    for (const auto candidate : allowed) {
        if (text == candidate) return true;
    }
    return false;
}

// A date-time with its zone; `parse_rfc3339_offset` reads only such texts.
bool zoned_date(const json* value) {
    return value != nullptr && value->is_string() &&
           models::date_time::parse_rfc3339_offset(value->get_ref<const std::string&>());
}

}  // namespace

bool terminal(std::string_view status) { return status == kComplete || status == kCancelled; }

std::string Job::status() const {
    // A "Status" that is not text reads as empty, which equals none of the job statuses, so
    // `terminal` is false for it.
    const json* status = models::json::member_of(*record, "Status");
    return status != nullptr && status->is_string() ? status->get<std::string>() : std::string();
}

std::optional<Job> find_job(const models::s3control::ControlState& state, const std::string& id) {
    const models::s3control::Record* record = state[Member::jobs].find(id);
    const JobLists* lists = state.lists(id);
    // Three cases give no job: an unknown id, an entry holding an empty record, and a record
    // without work lists. Past this line both pointers can be dereferenced.
    if (record == nullptr || !*record || lists == nullptr) return std::nullopt;
    return Job{*record, *lists};
}

json public_job(const json& record) {
    // Works on a copy, leaving the stored record as it was. Erasing a name the record lacks does
    // nothing.
    json out = record;
    for (const auto* hidden : {"region", "token", "request", "tasks", "results", "Arn"}) {
        out.erase(hidden);
    }
    return out;
}

std::pair<std::size_t, std::size_t> page(const OffsetPage& asked, std::size_t count) {
    std::size_t offset = 0;
    if (asked.next_token) {
        static const AwsError invalid = invalid_request("Invalid token");
        // An offset equal to `count` is still accepted and stands for the position just past the
        // last item.
        offset = static_cast<std::size_t>(
            models::aws::paging::decimal_offset(*asked.next_token, count, invalid));
    }
    std::size_t limit = kDefaultPage;
    if (asked.max_results) {
        // Out-of-range sizes are adjusted rather than refused: 0 becomes 1 and 5000 becomes 1000.
        limit = std::clamp<std::uint64_t>(*asked.max_results, 1, kMaxPage);
    }
    return {offset, limit};
}

void validate_operation(std::string_view kind, const json& parameters) {
    const OperationKind* found = nullptr;
    for (const auto& candidate : kinds()) {
        if (candidate.name == kind) found = &candidate;
    }
    // Parameters that are not an object are refused like an unknown kind, before `items()` walks
    // them.
    if (found == nullptr || !parameters.is_object()) throw variant_unavailable();
    for (const auto& [name, value] : parameters.items()) {
        // Names are checked before any value, so an unlisted member is reported even when a listed
        // one is also wrong. "S3DeleteObjectTagging" lists none and therefore accepts only an
        // empty object.
        if (std::find(found->members.begin(), found->members.end(), name) == found->members.end()) {
            throw variant_unavailable();
        }
    }
    if (kind == "LambdaInvoke") {
        static const std::string lambda_prefix = models::s3control::service_arn_prefix("lambda");
        // The ARN must be present and begin with the local Lambda prefix; what follows the prefix
        // is not looked at here.
        if (!text(parameters, "FunctionArn").starts_with(lambda_prefix)) {
            throw variant_unavailable();
        }
        const json* schema = models::json::member_of(parameters, "InvocationSchemaVersion");
        if (schema != nullptr && schema->is_string() && *schema != "1.0") {
            throw variant_unavailable();
        }
    } else if (kind == "S3PutObjectCopy") {
        // Called for its refusal alone; the bucket name it returns is dropped.
        bucket_arn(text(parameters, "TargetResource"));
    } else if (kind == "S3PutObjectTagging") {
        const json* tag_set = models::json::member_of(parameters, "TagSet");
        // A missing "TagSet" is passed on as null, which `tags` refuses as not being a list. An
        // empty list is accepted.
        tags(tag_set != nullptr ? *tag_set : json());
    } else if (kind == "S3PutObjectRetention") {
        const json* retention = models::json::member_of(parameters, "Retention");
        // The null test must come first, since the later conditions dereference `retention`. The
        // date needs a zone, but whether it lies in the future is not tested here.
        if (retention == nullptr ||
            !string_is(models::json::member_of(*retention, "Mode"), {"COMPLIANCE", "GOVERNANCE"}) ||
            !zoned_date(models::json::member_of(*retention, "RetainUntilDate"))) {
            throw invalid_request("Invalid retention");
        }
    } else if (kind == "S3PutObjectLegalHold") {
        const json* hold = models::json::member_of(parameters, "LegalHold");
        if (hold == nullptr ||
            !string_is(models::json::member_of(*hold, "Status"), {"ON", "OFF"})) {
            throw invalid_request("Invalid legal hold");
        }
    }
}

std::vector<std::pair<std::string, std::string>> tags(const json& value) {
    if (!value.is_array()) throw invalid_request("Tags must be a list");
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(value.size());
    for (const auto& tag : value) {
        // This first loop checks only the shape of each tag; limits and repeats come after it. A
        // list with both a missing value and an overlong key is thus reported as "Tag value is
        // required".
        auto key = text(tag, "Key");
        const json* tag_value = models::json::member_of(tag, "Value");
        if (tag_value == nullptr || !tag_value->is_string()) {
            throw invalid_request("Tag value is required");
        }
        out.emplace_back(std::move(key), tag_value->get<std::string>());
    }
    // The set holds views of the strings in `out`, so `out` must not grow or be reordered while
    // the set is in use.
    std::set<std::string_view> keys;
    for (const auto& [key, tag_value] : out) {
        if (!models::aws::tags::key_fits(key, kTagLimits) ||
            !models::aws::tags::value_fits(tag_value, kTagLimits) || !keys.insert(key).second) {
            throw invalid_request("Invalid tags");
        }
    }
    // Ten tags pass and eleven fail.
    if (out.size() > kTagLimits.most_tags) throw invalid_request("Invalid tags");
    return out;
}

std::string bucket_arn(std::string_view text) {
    const auto prefix = models::s3control::bucket_arn_prefix();
    if (!text.starts_with(prefix)) throw invalid_request("Expected local S3 bucket ARN");
    const auto name = text.substr(prefix.size());
    // The rest must be a bare bucket name: after the prefix, "photos" is accepted, while
    // "photos/a" is an object's ARN and refused.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        throw invalid_request("Expected local S3 bucket ARN");
    }
    return std::string(name);
}

std::pair<std::string, std::string> object_arn(std::string_view text) {
    const auto prefix = models::s3control::bucket_arn_prefix();
    if (!text.starts_with(prefix)) throw invalid_request("Expected local S3 object ARN");
    const auto rest = text.substr(prefix.size());
    const auto slash = rest.find('/');
    // Both parts must be non-empty, so "/a" (slash at 0) and "photos/" (slash at 6 of 7
    // characters) are refused.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) {
        throw invalid_request("Expected local S3 object ARN");
    }
    // Only the first slash separates; later ones belong to the key. "photos/2024/a.jpg" gives
    // "photos" and "2024/a.jpg", with the key taken as written and not decoded.
    return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

bool etag_matches(std::string_view expected, std::string_view stored) {
    // Strips every quote at either end, not just one pair, so a tag of nothing but quotes equals
    // an empty one. Quotes inside stay, and a weak tag such as W/"abc" does not equal "abc"
    // because its W/ prefix is kept.
    const auto unquoted = [](std::string_view tag) {
        while (!tag.empty() && tag.front() == '"') tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == '"') tag.remove_suffix(1);
        return tag;
    };
    return unquoted(expected) == unquoted(stored);
}

}  // namespace quoravin::services::s3control::jobs
