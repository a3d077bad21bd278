/*
 * Walks the JSON of a configuration, a group filter or a tag list and throws at the first rule it
 * breaks; a document that passes is left as it was. Bad shapes and values are refused through
 * invalid_request, settings outside the supported set through unavailable. Lookups go through
 * member, which yields null at a missing level, so checks chain lookups without testing each step.
 * Where a document breaks several rules, the order of the checks decides which refusal the caller
 * sees, so moving a check changes the reply.
 */
#include "services/s3control/lens/validation.hpp"

#include <set>
#include <string_view>

#include "models/s3control/arns.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::lens {

using json = nlohmann::json;

namespace {

// The type test comes first because get<bool> throws a JSON type error on anything but a boolean.
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// Whether a metrics selection asks for more than the plain account and bucket counts: a member
// other than `BucketLevel` and `StorageLensGroupLevel` switched on by its `IsEnabled`, or one
// holding such a selection at any depth.
bool advanced(const json& value) {
    if (value.is_array()) {
        for (const auto& element : value) {
            if (advanced(element)) return true;
        }
        return false;
    }
    if (!value.is_object()) return false;
    for (const auto& [name, inner] : value.items()) {
        const bool plain = name == "BucketLevel" || name == "StorageLensGroupLevel";
        if (!plain && is_true(member(inner, "IsEnabled"))) return true;
        if (advanced(inner)) return true;
    }
    return false;
}

// Accepts exactly one of Include and Exclude, holding a non-empty list of group ARNs. The ARNs are
// checked by shape only; whether the groups exist is not looked up.
void validate_group_selection(const json& criteria) {
    if (!criteria.is_object() || criteria.empty()) throw invalid_request("Invalid group selection");
    for (const auto& [name, _] : criteria.items()) {
        if (name != "Include" && name != "Exclude")
            throw invalid_request("Invalid group selection");
    }
    if (criteria.size() > 1) throw invalid_request("Invalid group selection");
    // The object has exactly one member here, so begin() can be read.
    const json& list = criteria.begin().value();
    if (!list.is_array() || list.empty()) throw invalid_request("Empty group selection");
    for (const auto& arn : list) {
        if (!arn.is_string()) throw invalid_request("Invalid group ARN");
        const auto& text = arn.get_ref<const std::string&>();
        if (text.size() < models::s3control::s3_arn_prefix().size() ||
            !text.starts_with(models::s3control::s3_arn_prefix()) ||
            text.find(":storage-lens-group/") == std::string::npos) {
            throw invalid_request("Invalid group ARN");
        }
    }
}

// Narrows an export to the one supported form: CSV, schema V_1, the caller's own account and no
// encryption settings.
void validate_destination(const json& export_settings, const std::string& account) {
    if (present(export_settings, "CloudWatchMetrics") ||
        present(export_settings, "StorageLensTableDestination")) {
        throw unavailable();
    }
    const json& destination = member(export_settings, "S3BucketDestination");
    if (!destination.is_object()) throw unavailable();
    // A missing member reads as null, which equals no string, so leaving out Format,
    // OutputSchemaVersion or AccountId is refused like a wrong value.
    if (member(destination, "Format") != "CSV" ||
        member(destination, "OutputSchemaVersion") != "V_1" ||
        member(destination, "AccountId") != account || present(destination, "Encryption")) {
        throw unavailable();
    }
    const auto arn = text(destination, "Arn");
    // The slash search starts after the prefix, so an ARN that names a key or folder inside the
    // bucket is refused as well.
    const auto bucket_arn = models::s3control::bucket_arn_prefix();
    // A bucket name must follow the prefix: an export to no bucket would fail every pass.
    if (arn.size() <= bucket_arn.size() || !arn.starts_with(bucket_arn) ||
        arn.find('/', bucket_arn.size()) != std::string::npos) {
        throw invalid_request("Invalid export bucket");
    }
}

// Buckets and Regions may appear together. Bucket values must begin with the bucket ARN prefix;
// region values need only be strings.
void validate_selection(const json& selection) {
    if (!selection.is_object() || selection.empty()) throw invalid_request("Invalid filter");
    for (const auto& [name, values] : selection.items()) {
        if (name != "Buckets" && name != "Regions") throw invalid_request("Invalid filter");
        if (!values.is_array() || values.empty()) throw invalid_request("Empty filter");
        for (const auto& value : values) {
            if (!value.is_string()) throw invalid_request("Invalid filter value");
            const auto& text = value.get_ref<const std::string&>();
            if (name == "Buckets" && (text.size() < models::s3control::bucket_arn_prefix().size() ||
                                      !text.starts_with(models::s3control::bucket_arn_prefix()))) {
                throw invalid_request("Invalid bucket ARN");
            }
        }
    }
}

// Checks an object with one or both of the bounds that the caller names, each a non-negative
// integer. With both given, the lower must be strictly smaller: 30 and 30 is refused, 30 and 31
// passes.
void validate_range(const json& range, const char* above, const char* below) {
    if (!range.is_object() || range.empty()) throw invalid_request("Invalid range");
    for (const auto& [name, bound] : range.items()) {
        if ((name != above && name != below) || !non_negative(bound)) {
            throw invalid_request("Invalid range");
        }
    }
    // A null bound was refused in the loop, so null here means that the bound was left out. The
    // loop also makes the unsigned reads below valid.
    const json& low = member(range, above);
    const json& high = member(range, below);
    if (!low.is_null() && !high.is_null() &&
        low.get<std::uint64_t>() >= high.get<std::uint64_t>()) {
        throw invalid_request("Invalid range");
    }
}

void validate_affixes(const json& affixes) {
    if (!affixes.is_array() || affixes.empty() || affixes.size() > max_affixes) {
        throw invalid_request("Invalid group prefixes/suffixes");
    }
    for (const auto& affix : affixes) {
        if (!affix.is_string()) throw invalid_request("Invalid prefix/suffix");
    }
}

}  // namespace

// Returns the error instead of throwing it, so each caller writes its own throw.
AwsError unavailable() {
    return AwsError("NotImplemented", "Requested Storage Lens analytics variant is unavailable",
                    501);
}

const json& member(const json& value, const char* name) { return member_or_null(value, name); }

// nlohmann keeps signed and unsigned integers as different kinds, and a number built from a C++
// int is signed even when positive, hence two branches. The unsigned one comes first because a
// value above the int64 maximum would turn negative in the signed read. So 5 is accepted in either
// kind, while -1 and 5.0 give none.
std::optional<std::uint64_t> non_negative(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return value.get<std::uint64_t>();
    }
    return std::nullopt;
}

bool present(const json& value, const char* name) { return !member(value, name).is_null(); }

void validate_configuration(const json& configuration, const std::string& account) {
    if (present(configuration, "Include") && present(configuration, "Exclude")) {
        throw invalid_request("Include and Exclude are exclusive");
    }
    const json& account_level = member(configuration, "AccountLevel");
    const json& criteria =
        member(member(account_level, "StorageLensGroupLevel"), "SelectionCriteria");
    // Runs before the 501 checks, so a malformed group selection is answered with 400 even when
    // the configuration also asks for something unavailable.
    if (!criteria.is_null()) validate_group_selection(criteria);
    if (present(configuration, "AwsOrg") || present(configuration, "ExpandedPrefixesDataExport") ||
        present(configuration, "PrefixDelimiter") || advanced(account_level)) {
        throw unavailable();
    }
    if (present(configuration, "DataExport")) {
        // Indexing a const JSON object requires the key to exist; the present test above
        // guarantees it.
        validate_destination(configuration["DataExport"], account);
    }
    for (const char* name : {"Include", "Exclude"}) {
        if (present(configuration, name)) validate_selection(configuration[name]);
    }
}

// The depth allows one level of And or Or. {"And": {"MatchAnyPrefix": ["a"], "MatchObjectAge":
// {"DaysLessThan": 9}}} passes: one member at depth 0, then two at depth 1. An And or Or found at
// depth 1 is refused.
void validate_filter(const json& filter, int depth) {
    if (!filter.is_object() || filter.empty()) throw invalid_request("Group filter is empty");
    if (depth == 0 && filter.size() != 1)
        throw invalid_request("Use And or Or for multiple filters");
    // nlohmann's objects iterate in the byte order of the member names.
    for (const auto& [name, value] : filter.items()) {
        if (name == "And" || name == "Or") {
            if (depth > 0) throw invalid_request("Nested logical filter");
            validate_filter(value, 1);
        } else if (name == "MatchAnyTag") {
            // An empty list passes validate_tags, so the filter refuses it separately. That test
            // comes second so that a value that is no list gets the list message.
            validate_tags(value);
            if (value.empty()) throw invalid_request("Empty tag filter");
        } else if (name == "MatchAnyPrefix" || name == "MatchAnySuffix") {
            validate_affixes(value);
        } else if (name == "MatchObjectAge") {
            validate_range(value, "DaysGreaterThan", "DaysLessThan");
        } else if (name == "MatchObjectSize") {
            validate_range(value, "BytesGreaterThan", "BytesLessThan");
        } else {
            throw unavailable();
        }
    }
}

void validate_tags(const json& tags) {
    if (!tags.is_array()) throw invalid_request("Tags must be a list");
    if (tags.size() > tag_limits.most_tags) throw invalid_request("Tag quota exceeded");
    std::set<std::string, std::less<>> seen;
    for (const auto& tag : tags) {
        auto key = text(tag, "Key");
        const json& value = member(tag, "Value");
        if (!value.is_string()) throw invalid_request("Tag value is required");
        // The order matters: the key is moved into the set by the last operand, after key_fits has
        // read it. A failed insert means that the key came earlier in the list; keys are compared
        // byte for byte, so "Env" and "env" can coexist.
        if (!models::aws::tags::key_fits(key, tag_limits) ||
            !models::aws::tags::value_fits(value.get_ref<const std::string&>(), tag_limits) ||
            !seen.insert(std::move(key)).second) {
            throw invalid_request("Invalid tags");
        }
    }
}

}  // namespace quoravin::services::s3control::lens
