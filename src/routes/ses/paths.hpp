// The v2 paths of SES: the method and segments below "/v2/email/" that name each operation, and
// the path parameters they carry. Pure functions and a constant table; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::routes::ses::paths {

inline constexpr std::string_view prefix = "/v2/email/";

struct Rule {
    std::string_view method;
    std::string_view pattern;  // "{Name}": any one segment, given to the input as "Name"
    std::string_view operation;
};

inline constexpr Rule rules[] = {
    {"GET", "account", "GetAccount"},
    {"PUT", "account/sending", "PutAccountSendingAttributes"},
    {"GET", "identities", "ListEmailIdentities"},
    {"POST", "identities", "CreateEmailIdentity"},
    {"GET", "identities/{EmailIdentity}", "GetEmailIdentity"},
    {"DELETE", "identities/{EmailIdentity}", "DeleteEmailIdentity"},
    {"PUT", "identities/{EmailIdentity}/dkim", "PutEmailIdentityDkimAttributes"},
    {"PUT", "identities/{EmailIdentity}/feedback", "PutEmailIdentityFeedbackAttributes"},
    {"PUT", "identities/{EmailIdentity}/mail-from", "PutEmailIdentityMailFromAttributes"},
    {"POST", "identities/{EmailIdentity}/policies/{PolicyName}", "CreateEmailIdentityPolicy"},
    {"PUT", "identities/{EmailIdentity}/policies/{PolicyName}", "UpdateEmailIdentityPolicy"},
    {"DELETE", "identities/{EmailIdentity}/policies/{PolicyName}", "DeleteEmailIdentityPolicy"},
    {"GET", "templates", "ListEmailTemplates"},
    {"POST", "templates", "CreateEmailTemplate"},
    {"GET", "templates/{TemplateName}", "GetEmailTemplate"},
    {"PUT", "templates/{TemplateName}", "UpdateEmailTemplate"},
    {"DELETE", "templates/{TemplateName}", "DeleteEmailTemplate"},
    {"POST", "templates/{TemplateName}/render", "TestRenderEmailTemplate"},
    {"GET", "configuration-sets", "ListConfigurationSets"},
    {"POST", "configuration-sets", "CreateConfigurationSet"},
    {"GET", "configuration-sets/{ConfigurationSetName}", "GetConfigurationSet"},
    {"DELETE", "configuration-sets/{ConfigurationSetName}", "DeleteConfigurationSet"},
    {"PUT", "configuration-sets/{ConfigurationSetName}/sending",
     "PutConfigurationSetSendingOptions"},
    {"GET", "configuration-sets/{ConfigurationSetName}/event-destinations",
     "GetConfigurationSetEventDestinations"},
    {"POST", "configuration-sets/{ConfigurationSetName}/event-destinations",
     "CreateConfigurationSetEventDestination"},
    {"PUT", "configuration-sets/{ConfigurationSetName}/event-destinations/{EventDestinationName}",
     "UpdateConfigurationSetEventDestination"},
    {"DELETE",
     "configuration-sets/{ConfigurationSetName}/event-destinations/{EventDestinationName}",
     "DeleteConfigurationSetEventDestination"},
    {"GET", "suppression/addresses", "ListSuppressedDestinations"},
    {"PUT", "suppression/addresses", "PutSuppressedDestination"},
    {"GET", "suppression/addresses/{EmailAddress}", "GetSuppressedDestination"},
    {"DELETE", "suppression/addresses/{EmailAddress}", "DeleteSuppressedDestination"},
    {"POST", "outbound-emails", "SendEmail"},
    {"POST", "outbound-bulk-emails", "SendBulkEmail"},
    {"GET", "tags", "ListTagsForResource"},
    {"POST", "tags", "TagResource"},
    {"DELETE", "tags", "UntagResource"},
};

// The segments of a v2 path after the prefix, split at every "/" and each percent-decoded on
// its own (so "%2F" stays inside its segment). Throws InvalidAction "The action path is not
// supported by ses" without the prefix, BadRequestException "Invalid path encoding" for a
// segment that is not UTF-8 once decoded.
std::vector<std::string> segments(std::string_view path);

struct Route {
    std::string_view operation;
    std::vector<std::pair<std::string, std::string>> parameters;  // name, decoded segment
};

// The route of the method (exact) and segments; nothing when no rule matches.
std::optional<Route> route(std::string_view method, const std::vector<std::string>& segments);

}  // namespace quoravin::routes::ses::paths
