/*
 * Reads tag sets and public-access flags from XML, and translates a setting name into the error
 * for its absence. The readers differ in strictness: tag reading and flag validation throw at the
 * first deviation, while the flag query turns any trouble into false. Absence errors are built
 * from one table, and recognising such an error means building it again and comparing, so the two
 * directions stay in step.
 */
#include "services/s3/settings.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::settings {

namespace {

using models::error::AwsError;
using namespace std::string_view_literals;

// The element names `validate_flags` accepts. The query `flag` does not consult this list, so a
// misspelt name there simply reads as false.
constexpr std::array flags = {"BlockPublicAcls"sv, "IgnorePublicAcls"sv, "BlockPublicPolicy"sv,
                              "RestrictPublicBuckets"sv};

struct Absent {
    std::string_view name;
    std::string_view code;
};

// A setting left out of this table, such as "versioning", is reported by `absent` with 501 instead
// of 404.
constexpr std::array absent_codes = {
    Absent{"cors", "NoSuchCORSConfiguration"},
    Absent{"policy", "NoSuchBucketPolicy"},
    Absent{"website", "NoSuchWebsiteConfiguration"},
    Absent{"tagging", "NoSuchTagSet"},
    Absent{"lifecycle", "NoSuchLifecycleConfiguration"},
    Absent{"encryption", "ServerSideEncryptionConfigurationNotFoundError"},
    Absent{"object-lock", "ObjectLockConfigurationNotFoundError"},
    Absent{"replication", "ReplicationConfigurationNotFoundError"},
    Absent{"publicAccessBlock", "NoSuchPublicAccessBlockConfiguration"},
    Absent{"ownershipControls", "OwnershipControlsNotFoundError"},
};

AwsError malformed() {
    return AwsError("MalformedXML", "The XML provided was not well-formed or valid", 400);
}

AwsError invalid_tag(std::string message) { return AwsError("InvalidTag", std::move(message), 400); }

bool has_child_element(const pugi::xml_node& element) { return !child_elements(element).empty(); }

// The first child element of `tag` named `name`, after checking that no name repeats and that
// neither holds an element.
std::optional<pugi::xml_node> tag_part(const std::vector<pugi::xml_node>& parts,
                                       std::string_view name) {
    std::optional<pugi::xml_node> found;
    for (const auto& part : parts) {
        if (models::xml_reader::local_name(part) != name) continue;
        // The loop goes on after a match so that a second element of the same name is refused
        // instead of silently ignored.
        if (found) throw malformed();
        found = part;
    }
    return found;
}

}  // namespace

void validate_flags(const pugi::xml_document& document) {
    // With no children the loop does nothing and the document passes. A flag given twice passes as
    // well, since children are judged one by one.
    for (const auto& child : child_elements(document.document_element())) {
        const auto name = models::xml_reader::local_name(child);
        const auto text = models::xml_reader::text(child);
        // A child without text compares unequal to both words, so it is refused like a wrong
        // value.
        if (std::find(flags.begin(), flags.end(), name) == flags.end() ||
            (text != "true" && text != "false")) {
            throw malformed();
        }
    }
}

bool flag(const models::s3::Bucket& bucket, std::string_view flag) {
    const auto stored = bucket.settings.find("publicAccessBlock");
    if (stored == bucket.settings.end()) return false;
    const auto parsed = models::xml_reader::read(stored->second);
    if (!parsed) return false;
    bool set = false;
    models::xml_reader::for_each_element(
        parsed->document_element(), [&](const pugi::xml_node& element) {
            // Once true the result stays true: a document giving the same flag as "true" and then
            // "false" reads as true. Elements are matched at any depth.
            set = set || (models::xml_reader::local_name(element) == flag &&
                          models::xml_reader::text(element) == "true");
        });
    return set;
}

Tags tags(std::string_view document, std::size_t max) {
    const auto parsed = models::xml_reader::read(document);
    if (!parsed || models::xml_reader::local_name(parsed->document_element()) != "Tagging") {
        throw malformed();
    }
    const auto sets = child_elements(parsed->document_element());
    // Exactly one `TagSet` is required, though it may be empty, which gives an empty list.
    if (sets.size() != 1 || models::xml_reader::local_name(sets[0]) != "TagSet") throw malformed();
    Tags read;
    // The transparent comparison lets `contains` look up a key without first building a string for
    // it.
    std::set<std::string, std::less<>> keys;
    for (const auto& tag : child_elements(sets[0])) {
        if (models::xml_reader::local_name(tag) != "Tag") throw malformed();
        const auto parts = child_elements(tag);
        for (const auto& part : parts) {
            const auto part_name = models::xml_reader::local_name(part);
            // Strange names and nested elements are refused before the parts are picked out,
            // because `tag_part` skips names it is not asked for and would not notice them.
            if ((part_name != "Key" && part_name != "Value") || has_child_element(part)) {
                throw malformed();
            }
        }
        const auto key_element = tag_part(parts, "Key");
        const auto value_element = tag_part(parts, "Value");
        const auto key = key_element ? models::xml_reader::text(*key_element) : std::nullopt;
        // Reached both for a tag without `Key` and for a `Key` without text.
        if (!key) throw malformed();
        // A missing `Value` and an empty one both give an empty value, so
        // `<Tag><Key>k</Key></Tag>` is a valid tag.
        const auto value = value_element ? models::xml_reader::text(*value_element).value_or("")
                                         : std::string_view();
        if (!models::aws::tags::key_fits(*key, bucket_tag_limits) ||
            !models::aws::tags::value_fits(value, bucket_tag_limits) || keys.contains(*key)) {
            throw invalid_tag("Invalid or duplicate tag");
        }
        keys.emplace(*key);
        read.emplace_back(std::string(*key), std::string(value));
    }
    // The count is judged after all tags have been read, so a faulty tag anywhere outranks it: 51
    // good tags give "Too many tags", but 51 and a repeated key give "Invalid or duplicate tag".
    // Exactly `max` tags pass.
    if (read.size() > max) throw invalid_tag("Too many tags");
    return read;
}

AwsError absent(std::string_view name) {
    constexpr std::string_view message = "The requested configuration does not exist";
    for (const auto& [known, code] : absent_codes) {
        if (known == name) return AwsError(std::string(code), std::string(message), 404);
    }
    // The names without an entry share this one error, so `is_absent` cannot tell which of them it
    // was made for.
    return AwsError("NotImplemented", std::string(message), 501);
}

bool is_absent(const AwsError& error, std::string_view name) {
    const auto expected = absent(name);
    // All three fields must agree. The code separates this from other 404 errors, such as one for
    // a missing bucket.
    return error.code == expected.code && error.message == expected.message &&
           error.status == expected.status;
}

}  // namespace quoravin::services::s3::settings
