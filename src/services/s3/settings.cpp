#include "services/s3/settings.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/encryption/configuration.hpp"
#include "services/s3/archive/rules.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/versioning.hpp"
#include "services/s3/website/configuration.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::settings {

namespace {

using models::error::AwsError;
using namespace std::string_view_literals;

struct Kind {
    std::string_view name;
    std::string_view root;
};

constexpr std::array kinds = {
    Kind{"cors", "CORSConfiguration"},
    Kind{"abac", "AbacStatus"},
    Kind{"website", "WebsiteConfiguration"},
    Kind{"tagging", "Tagging"},
    Kind{"lifecycle", "LifecycleConfiguration"},
    Kind{"versioning", "VersioningConfiguration"},
    Kind{"encryption", "ServerSideEncryptionConfiguration"},
    Kind{"accelerate", "AccelerateConfiguration"},
    Kind{"object-lock", "ObjectLockConfiguration"},
    Kind{"requestPayment", "RequestPaymentConfiguration"},
    Kind{"ownershipControls", "OwnershipControls"},
    Kind{"publicAccessBlock", "PublicAccessBlockConfiguration"},
};

constexpr std::array flags = {"BlockPublicAcls"sv, "IgnorePublicAcls"sv, "BlockPublicPolicy"sv,
                              "RestrictPublicBuckets"sv};

struct Absent {
    std::string_view name;
    std::string_view code;
};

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

// The root holds exactly one child element, named `name`, whose text is `first` or `second`.
void single_choice(const pugi::xml_node& root, std::string_view name, std::string_view first,
                   std::string_view second) {
    const auto children = child_elements(root);
    if (children.size() != 1 || models::xml_reader::local_name(children[0]) != name)
        throw malformed();
    const auto text = models::xml_reader::text(children[0]);
    if (text != first && text != second) throw malformed();
}

void ownership(const pugi::xml_document& document) {
    std::vector<pugi::xml_node> found;
    models::xml_reader::for_each_element(
        document.document_element(), [&](const pugi::xml_node& element) {
            if (models::xml_reader::local_name(element) == "ObjectOwnership")
                found.push_back(element);
        });
    const auto text = found.size() == 1 ? models::xml_reader::text(found[0]) : std::nullopt;
    if (text != "BucketOwnerEnforced" && text != "BucketOwnerPreferred" &&
        text != "ObjectWriter") {
        throw AwsError("InvalidArgument", "Invalid ownership control", 400);
    }
}

// The first child element of `tag` named `name`, after checking that no name repeats and that
// neither holds an element.
std::optional<pugi::xml_node> tag_part(const std::vector<pugi::xml_node>& parts,
                                       std::string_view name) {
    std::optional<pugi::xml_node> found;
    for (const auto& part : parts) {
        if (models::xml_reader::local_name(part) != name) continue;
        if (found) throw malformed();
        found = part;
    }
    return found;
}

}  // namespace

void validate(std::string_view name, std::string_view document, std::string_view bucket) {
    if (name == "policy") {
        policy::validate(document, bucket);
        return;
    }
    if (name == "lifecycle") {
        // Every refusal of a lifecycle document, malformed XML included, is the reader's own.
        lifecycle::validate(document);
        return;
    }
    const auto parsed = models::xml_reader::read(document);
    if (!parsed) throw malformed();
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const Kind& known) { return known.name == name; });
    if (kind == kinds.end()) {
        throw AwsError("NotImplemented", "Configuration is not supported", 501);
    }
    const auto root = parsed->document_element();
    if (models::xml_reader::local_name(root) != kind->root) throw malformed();
    if (name == "cors") {
        cors::validate(*parsed);
    } else if (name == "website") {
        website::parse(*parsed);
    } else if (name == "abac") {
        single_choice(root, "Status", "Enabled", "Disabled");
    } else if (name == "requestPayment") {
        single_choice(root, "Payer", "Requester", "BucketOwner");
    } else if (name == "accelerate") {
        const auto status = models::xml_reader::find(root, "Status");
        const auto text = status ? models::xml_reader::text(status) : std::nullopt;
        if (text != "Enabled" && text != "Suspended") throw malformed();
    } else if (name == "ownershipControls") {
        ownership(*parsed);
    } else if (name == "publicAccessBlock") {
        validate_flags(*parsed);
    } else if (name == "tagging") {
        tags(document, max_bucket_tags);
    } else if (name == "versioning") {
        versioning::parse(document);
    } else if (name == "encryption") {
        encryption::validate_configuration(*parsed);
    } else if (name == "object-lock") {
        protection::validate_configuration(*parsed);
    }
}

void validate_flags(const pugi::xml_document& document) {
    for (const auto& child : child_elements(document.document_element())) {
        const auto name = models::xml_reader::local_name(child);
        const auto text = models::xml_reader::text(child);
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
    if (sets.size() != 1 || models::xml_reader::local_name(sets[0]) != "TagSet") throw malformed();
    Tags read;
    std::set<std::string, std::less<>> keys;
    for (const auto& tag : child_elements(sets[0])) {
        if (models::xml_reader::local_name(tag) != "Tag") throw malformed();
        const auto parts = child_elements(tag);
        for (const auto& part : parts) {
            const auto part_name = models::xml_reader::local_name(part);
            if ((part_name != "Key" && part_name != "Value") || has_child_element(part)) {
                throw malformed();
            }
        }
        const auto key_element = tag_part(parts, "Key");
        const auto value_element = tag_part(parts, "Value");
        const auto key = key_element ? models::xml_reader::text(*key_element) : std::nullopt;
        if (!key) throw malformed();
        const auto value = value_element ? models::xml_reader::text(*value_element).value_or("")
                                         : std::string_view();
        if (!models::aws::tags::key_fits(*key, bucket_tag_limits) ||
            !models::aws::tags::value_fits(value, bucket_tag_limits) || keys.contains(*key)) {
            throw invalid_tag("Invalid or duplicate tag");
        }
        keys.emplace(*key);
        read.emplace_back(std::string(*key), std::string(value));
    }
    if (read.size() > max) throw invalid_tag("Too many tags");
    return read;
}

AwsError absent(std::string_view name) {
    constexpr std::string_view message = "The requested configuration does not exist";
    for (const auto& [known, code] : absent_codes) {
        if (known == name) return AwsError(std::string(code), std::string(message), 404);
    }
    return AwsError("NotImplemented", std::string(message), 501);
}

bool is_absent(const AwsError& error, std::string_view name) {
    const auto expected = absent(name);
    return error.code == expected.code && error.message == expected.message &&
           error.status == expected.status;
}

}  // namespace quoravin::services::s3::settings
