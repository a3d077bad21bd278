/*
 * Checks the members of S3 Vectors requests and turns the JSON ones into plain values, throwing an
 * AwsError at the first rule broken. Small helpers look up members, refuse unknown names and count
 * characters, and the checks for names, encryption, metadata, tags and policies build on them.
 * Almost every refusal is the same member error; a KMS request and a wrong vector dimension get
 * their own. Vectors take two steps: the components are decoded first, then judged against the
 * index. No state is kept between calls.
 */
#include "services/s3vectors/validation.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "models/aws/tags.hpp"
#include "models/iam/policy_document.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "services/policy/document.hpp"

namespace quoravin::services::s3vectors::validation {

namespace {

using nlohmann::json;

// Unicode scalar values of valid UTF-8 `text`; none for invalid UTF-8.
std::optional<std::size_t> characters(std::string_view text) {
    std::size_t count = 0;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        // U8_NEXT moves `at` past a whole sequence and sets `c` negative on a malformed one, so a
        // two-byte "é" counts once.
        U8_NEXT(text.data(), at, length, c);
        if (c < 0) return std::nullopt;
        ++count;
    }
    return count;
}

// Malformed UTF-8 fails just as text that is too long does, so callers need no separate encoding
// check.
bool within(std::string_view text, std::size_t most) {
    const auto count = characters(text);
    return count && *count <= most;
}

// Null is not a scalar here, nor are arrays and objects.
bool scalar(const json& value) {
    return value.is_string() || value.is_number() || value.is_boolean();
}

const json& present(const json& value, std::string_view member) {
    const auto* found = find(value, member);
    if (found == nullptr) throw member_error();
    return *found;
}

}  // namespace

AwsError member_error() {
    return AwsError("ValidationException",
                    "Missing, invalid, ambiguous or unsupported S3 Vectors request members", 400);
}

const json* find(const json& value, std::string_view name) {
    return models::json::member_of(value, name);
}

// Only unknown names are refused. An object lacking an allowed member passes, so callers must test
// for the members they require.
void object_fields(const json& value, const std::vector<std::string_view>& allowed) {
    if (!value.is_object()) throw member_error();
    for (const auto& [name, member] : value.items()) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw member_error();
        }
    }
}

// Accepts 1 to `most` non-empty strings and keeps their order and duplicates; a caller that needs
// unique values must check that itself.
std::vector<std::string> strings(const json& value, std::string_view member, std::size_t most) {
    const auto& list = present(value, member);
    if (!list.is_array() || list.empty() || list.size() > most) throw member_error();
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& element : list) {
        if (!element.is_string() || element.get_ref<const std::string&>().empty()) {
            throw member_error();
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

bool is_name(std::string_view text) {
    // Bytes equal characters here because only ASCII passes below. The lower bound also makes
    // front() and back() valid: "a.b" passes, "-ab" does not.
    if (text.size() < 3 || text.size() > 63) return false;
    const auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    for (const char c : text) {
        if (!letter_or_digit(c) && c != '-' && c != '.') return false;
    }
    return letter_or_digit(text.front()) && letter_or_digit(text.back());
}

void name(std::string_view text) {
    if (!is_name(text)) throw member_error();
}

void vector_key(std::string_view text) {
    if (text.empty() || !within(text, 1024)) throw member_error();
}

// "CLASSIC" needs a reference strictly below the cutoff, so a value equal to it is refused;
// "ENHANCED" passes whatever the reference.
void mode(std::string_view text, double reference) {
    if (text == "ENHANCED") return;
    if (text == "CLASSIC" && reference < classic_cutoff) return;
    throw member_error();
}

json encryption(const json* value) {
    if (value == nullptr) return json{{"sseType", "AES256"}};
    object_fields(*value, {"sseType", "kmsKeyArn"});
    const auto* type = find(*value, "sseType");
    if (type == nullptr || !type->is_string()) throw member_error();
    // Tested before `kmsKeyArn` is looked at, so a KMS request gets the 501 with or without a key.
    if (*type == "aws:kms") {
        throw AwsError("NotImplementedException",
                       "S3 Vectors KMS encryption requires a configured KMS adapter", 501);
    }
    if (*type == "AES256" && find(*value, "kmsKeyArn") == nullptr) return *value;
    throw member_error();
}

// An absent configuration means no keys, but one that is given must list 1 to 10 of them, so an
// empty object is refused.
std::vector<std::string> non_filterable(const json* value) {
    if (value == nullptr) return {};
    object_fields(*value, {"nonFilterableMetadataKeys"});
    auto keys = strings(*value, "nonFilterableMetadataKeys", 10);
    std::set<std::string> seen;
    for (const auto& key : keys) {
        // insert() reports false in `second` for a key already seen, which refuses duplicates.
        if (!within(key, 63) || !seen.insert(key).second) throw member_error();
    }
    return keys;
}

// An empty array passes; the count is judged in data(), where the index is known.
std::vector<float> components(const json& value) {
    object_fields(value, {"float32"});
    const auto& components = present(value, "float32");
    if (!components.is_array()) throw member_error();
    std::vector<float> out;
    out.reserve(components.size());
    for (const auto& component : components) {
        if (!component.is_number()) throw member_error();
        const double wide = component.get<double>();
        const auto narrow = static_cast<float>(wide);
        // Both widths are tested because a finite double can leave float's range: 1e39 exceeds
        // about 3.4e38 and narrows to infinity.
        if (!std::isfinite(wide) || !std::isfinite(narrow)) throw member_error();
        out.push_back(narrow);
    }
    return out;
}

void data(const std::vector<float>& components, const models::s3vectors::VectorIndex& index) {
    if (components.size() != index.dimension) {
        throw AwsError(
            "ValidationException",
            fmt::format("Vector dimension {} does not match the dimension {} of index {}",
                        components.size(), index.dimension, index.name),
            400);
    }
    // A zero vector has no direction, so cosine distance is undefined for it. Components are
    // judged after narrowing: 1e-50 has already become 0 and does not count as nonzero.
    const bool nonzero = std::any_of(components.begin(), components.end(),
                                     [](float component) { return component != 0.0F; });
    if (index.distance_metric == "cosine" && !nonzero) throw member_error();
}

void metadata(const json* value, const std::vector<std::string>& non_filterable_keys) {
    if (value == nullptr) return;
    if (!value->is_object() || value->size() > 50) throw member_error();
    // Collects copies of the filterable members so that their rendered size can be held to its
    // own, smaller limit.
    json filterable = json::object();
    for (const auto& [key, member] : value->items()) {
        if (key.empty()) throw member_error();
        if (member.is_array()) {
            if (member.empty()) throw member_error();
            for (const auto& element : member) {
                if (!scalar(element)) throw member_error();
            }
        } else if (!scalar(member)) {
            throw member_error();
        }
        if (std::find(non_filterable_keys.begin(), non_filterable_keys.end(), key) ==
            non_filterable_keys.end()) {
            filterable[key] = member;
        }
    }
    // Sizes are bytes of compact JSON, punctuation included: {"a":1} counts 7. Non-filterable
    // members weigh only on the larger limit.
    if (value->dump().size() > 40960 || filterable.dump().size() > 2048) throw member_error();
}

// Empty text passes, so a tag's value may be empty; the key's least length is checked in tags().
bool tag_text(std::string_view text) {
    static constexpr std::string_view punctuation = "_.:/=+-@";
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0) return false;
        // The bound must precede the cast: U+202D would otherwise be cut to 0x2D and pass as "-".
        if (c < 0x80 && punctuation.find(static_cast<char>(c)) != std::string_view::npos) continue;
        // Letters of any script pass, but a combining accent such as U+0301 is not alphabetic, so
        // "é" passes composed and fails when written as "e" plus the accent.
        if (u_isUAlphabetic(c) || u_isUWhiteSpace(c)) continue;
        const auto type = u_charType(c);
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
            continue;
        }
        return false;
    }
    return true;
}

std::map<std::string, std::string> tags(const json* value) {
    std::map<std::string, std::string> out;
    if (value == nullptr) return out;
    if (!value->is_object() || value->size() > tag_limits.most_tags) throw member_error();
    for (const auto& [key, tag] : value->items()) {
        if (!tag.is_string()) throw member_error();
        const auto& text = tag.get_ref<const std::string&>();
        // The upper limits count characters, not bytes, and malformed UTF-8 is refused here too.
        if (key.size() < tag_limits.shortest_key || !within(key, tag_limits.longest_key) ||
            !within(text, tag_limits.longest_value)) {
            throw member_error();
        }
        if (models::aws::tags::reserved(key, tag_limits.prefix) || !tag_text(key) ||
            !tag_text(text)) {
            throw member_error();
        }
        out.emplace(key, text);
    }
    return out;
}

void policy(std::string_view text, std::string_view bucket_arn) {
    constexpr std::size_t limit = 20480;
    // This limit is in bytes and is applied before any parsing.
    if (text.size() > limit) throw member_error();
    json document;
    try {
        document = models::json::parse(text);
        // This call and the next matter for what they throw; their results are not used. The
        // handler replaces each standard exception with the member error, so parser details do not
        // reach the caller.
        models::iam::PolicyDocument::validate(text, limit);
        services::policy::document::context_keys(
            {services::policy::PolicyDocument("vector-policy", std::string(text))});
    } catch (const std::exception&) {
        throw member_error();
    }
    const auto* statements = find(document, "Statement");
    if (statements == nullptr) throw member_error();
    // Holds pointers into `document`, which must stay alive and unchanged until the loop below
    // ends. A lone statement object becomes a list of one.
    std::vector<const json*> each;
    if (statements->is_object()) {
        each.push_back(statements);
    } else if (statements->is_array() && !statements->empty()) {
        for (const auto& statement : *statements) each.push_back(&statement);
    } else {
        throw member_error();
    }
    const std::string bucket(bucket_arn);
    const auto covered = [&](const json& resource) {
        if (!resource.is_string()) return false;
        const auto& arn = resource.get_ref<const std::string&>();
        // The slash after "index" and the exact match keep a bucket "box" from covering "box2".
        // The comparison is plain text, so a wildcard after the bucket name, as in "box*", is not
        // expanded and is refused.
        return arn == "*" || arn == bucket || arn.starts_with(bucket + "/index/");
    };
    for (const auto* statement : each) {
        // The negated forms match by exclusion, so a NotResource could reach beyond this bucket
        // where the check on Resource would not see it.
        if (!statement->is_object() || find(*statement, "Principal") == nullptr ||
            find(*statement, "NotPrincipal") != nullptr ||
            find(*statement, "NotAction") != nullptr ||
            find(*statement, "NotResource") != nullptr) {
            throw member_error();
        }
        const auto* resource = find(*statement, "Resource");
        if (resource == nullptr) throw member_error();
        if (resource->is_array()) {
            if (resource->empty()) throw member_error();
            // One resource outside the bucket refuses the whole policy, even when the others are
            // covered.
            for (const auto& one : *resource) {
                if (!covered(one)) throw member_error();
            }
        } else if (!covered(*resource)) {
            throw member_error();
        }
    }
}

}  // namespace quoravin::services::s3vectors::validation
