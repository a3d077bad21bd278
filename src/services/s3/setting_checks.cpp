/*
 * Checks one configuration document by running the rule that belongs to its setting name. Policy
 * and lifecycle documents go as raw text to their own readers; the rest are parsed as XML, looked
 * up in a table of supported names, compared with the expected root and then passed to a branch
 * for that name. This order decides which refusal wins when several apply. A new XML setting needs
 * both a table entry and a branch: with the entry alone, a matching root would be enough to pass.
 */
#include "services/s3/setting_checks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "models/xml_reader.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3/archive/rules.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/encryption/configuration.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/versioning.hpp"
#include "services/s3/website/configuration.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::settings {

namespace {

using models::error::AwsError;

// Pairs a setting name with the local name its root element must have, so a namespace prefix on
// the root makes no difference.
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

AwsError malformed() {
    return AwsError("MalformedXML", "The XML provided was not well-formed or valid", 400);
}

// The root holds exactly one child element, named `name`, whose text is `first` or `second`.
void single_choice(const pugi::xml_node& root, std::string_view name, std::string_view first,
                   std::string_view second) {
    const auto children = child_elements(root);
    // All child elements are counted, not just those called `name`, so a second `Status` is
    // refused even if both hold valid text.
    if (children.size() != 1 || models::xml_reader::local_name(children[0]) != name)
        throw malformed();
    const auto text = models::xml_reader::text(children[0]);
    // Missing text is an empty optional, which equals neither choice and so is refused here too.
    if (text != first && text != second) throw malformed();
}

void ownership(const pugi::xml_document& document) {
    std::vector<pugi::xml_node> found;
    models::xml_reader::for_each_element(
        document.document_element(), [&](const pugi::xml_node& element) {
            if (models::xml_reader::local_name(element) == "ObjectOwnership")
                found.push_back(element);
        });
    // The element is looked for at any depth but must occur exactly once. None or several leave
    // the text empty, which matches no permitted value, so every fault here gets the same refusal.
    const auto text = found.size() == 1 ? models::xml_reader::text(found[0]) : std::nullopt;
    if (text != "BucketOwnerEnforced" && text != "BucketOwnerPreferred" && text != "ObjectWriter") {
        throw AwsError("InvalidArgument", "Invalid ownership control", 400);
    }
}

}  // namespace

void validate(std::string_view name, std::string_view document, std::string_view bucket) {
    if (name == "policy") {
        // This must come before the XML parse, which a JSON policy would fail.
        policy::validate(document, bucket);
        return;
    }
    if (name == "lifecycle") {
        // Every refusal of a lifecycle document, malformed XML included, is the reader's own.
        lifecycle::validate(document);
        return;
    }
    const auto parsed = models::xml_reader::read(document);
    // Parsing precedes the name lookup, so an unclosed `acl` document is "MalformedXML" while a
    // well-formed one is "NotImplemented".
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
        // The parsed result is dropped; the call is made for the refusal it may throw.
        website::parse(*parsed);
    } else if (name == "abac") {
        single_choice(root, "Status", "Enabled", "Disabled");
    } else if (name == "requestPayment") {
        single_choice(root, "Payer", "Requester", "BucketOwner");
    } else if (name == "accelerate") {
        // Unlike `single_choice`, this takes one `Status` and ignores other elements. With
        // `<X><Status>Enabled</Status></X><Status>Off</Status>` the nested one is found first and
        // the document passes.
        const auto status = models::xml_reader::find(root, "Status");
        const auto text = status ? models::xml_reader::text(status) : std::nullopt;
        if (text != "Enabled" && text != "Suspended") throw malformed();
    } else if (name == "ownershipControls") {
        ownership(*parsed);
    } else if (name == "publicAccessBlock") {
        validate_flags(*parsed);
    } else if (name == "tagging") {
        // Takes the raw document and parses it again, because `tags` does its own root check.
        tags(document, max_bucket_tags);
    } else if (name == "versioning") {
        versioning::parse(document);
    } else if (name == "encryption") {
        encryption::validate_configuration(*parsed);
    } else if (name == "object-lock") {
        protection::validate_configuration(*parsed);
    }
}

}  // namespace quoravin::services::s3::settings
