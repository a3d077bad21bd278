// The inputs of the SES operations of both interfaces as the request layer decodes them
// (routes/ses/requests.hpp), one struct per operation, shared by an operation of the v1 and of the
// v2 interface that do the same and named after the API's operation. Where the two interfaces
// spell a member apart, the decoding takes the spelling the service always took first. A member
// holds its value or the refusal its decoding met, which the operation raises where it reads
// that member. Documents SES keeps or renders as sent (template content, simple message content,
// event destinations, tag lists) stay JSON values. Plain values; safe to share between threads.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/decoded_member.hpp"

namespace quoravin::services::ses {

template <class T>
using Member = models::decoding::Member<T>;

// A nonempty text ("<name> must be a nonempty string", or "Required identity/name is missing"
// for the names of identities, configuration sets and templates).
using Text = Member<std::string>;
// A list of texts, empty when absent ("Expected a string list", "List members must be strings").
using Names = Member<std::vector<std::string>>;
// A switch that must be given ("Required boolean is missing").
using Flag = Member<bool>;
// A tag list as key → value, as `valid_tags` checks it.
using TagMap = Member<std::map<std::string, std::string>>;

// One page of a listing: its size (the first of PageSize, MaxItems, MaxResults; 1 to 1000, 100
// when absent), the NextToken text and the IdentityType member as given (null when absent), to
// which the token is bound.
struct Page {
    Member<std::size_t> size{std::size_t{100}};
    std::optional<std::string> next_token;
    nlohmann::json identity_type;
};

// Identities. The operations that make an identity, those that delete one and those that list
// them each take the same members and differ in what they answer.
struct NewIdentity {
    Text email_identity;  // EmailIdentity, EmailAddress or Domain
    std::optional<TagMap> tags;
    bool dkim_signing_attributes = false;  // present: refused
    std::optional<std::string> configuration_set_name;
};
struct CreateEmailIdentity : NewIdentity {};
struct VerifyEmailIdentity : NewIdentity {};
struct VerifyEmailAddress : NewIdentity {};
struct VerifyDomainIdentity : NewIdentity {};
struct VerifyDomainDkim : NewIdentity {};
struct NamedIdentity {
    Text identity;  // Identity, EmailIdentity or EmailAddress
};
struct DeleteIdentity : NamedIdentity {};
struct DeleteVerifiedEmailAddress : NamedIdentity {};
struct DeleteEmailIdentity : NamedIdentity {};
struct IdentityListing {
    std::string identity_type;  // "" when absent or no text
    Page page;
};
struct ListIdentities : IdentityListing {};
struct ListVerifiedEmailAddresses : IdentityListing {};
struct ListEmailIdentities : IdentityListing {};
struct GetEmailIdentity {
    Text identity;  // Identity or EmailIdentity, as for every operation on an existing one
};
struct GetIdentityVerificationAttributes {
    Names identities;
};

// Identity attributes and policies.
struct SetIdentityDkimEnabled {
    Text identity;
    Flag dkim_enabled;  // DkimEnabled or SigningEnabled
};
struct SetIdentityMailFromDomain {
    Text identity;
    std::optional<std::string> mail_from_domain;
    // "UseDefaultValue" or "RejectMessage" from either spelling; "Invalid MX failure behavior".
    Member<std::string> behavior_on_mx_failure{std::string("UseDefaultValue")};
};
struct SetIdentityFeedbackForwardingEnabled {
    Text identity;
    Flag forwarding_enabled;  // ForwardingEnabled or EmailForwardingEnabled
};
struct SetIdentityNotificationTopic {
    Text identity;
    Text notification_type;
    std::optional<std::string> sns_topic;
};
struct GetIdentityDkimAttributes {
    Names identities;
};
struct GetIdentityMailFromDomainAttributes {
    Names identities;
};
struct GetIdentityNotificationAttributes {
    Names identities;
};
struct PutIdentityPolicy {
    Text policy;
};
struct GetIdentityPolicies {
    Text identity;
};
struct ListIdentityPolicies {
    Text identity;
};
struct DeleteIdentityPolicy {
    Text identity;
    Text policy_name;
};

// Templates.
struct CreateTemplate {  // and UpdateTemplate and both of v2
    Text template_name;
    // v2's TemplateContent as sent, else {"Subject", "Text", "Html"} of the v1 parts (null when
    // absent).
    nlohmann::json content;
};
struct GetTemplate {
    Text template_name;
};
struct ListTemplates {
    Page page;
};
struct DeleteTemplate {
    Text template_name;
};
struct TestRenderTemplate {
    Text template_name;
    Text template_data;
};

// Configuration sets, event destinations and tags.
struct CreateConfigurationSet {
    Text configuration_set_name;                 // ConfigurationSetName or the v1 set's Name
    bool unsupported_options = false;            // DeliveryOptions, TrackingOptions or VdmOptions
    std::optional<Member<nlohmann::json>> tags;  // the list as sent, checked
};
struct DeleteConfigurationSet {
    Text configuration_set_name;
};
struct DescribeConfigurationSet {
    Text configuration_set_name;
};
struct GetConfigurationSet {
    Text configuration_set_name;
};
struct ListConfigurationSets {
    bool v2 = false;
    Page page;
};
struct UpdateConfigurationSetSendingEnabled {
    Text configuration_set_name;
    Flag enabled;  // Enabled or SendingEnabled
};
struct CreateConfigurationSetEventDestination {  // and its update
    Text configuration_set_name;
    Member<nlohmann::json> event_destination;  // "EventDestination is required"
    // EventDestinationName, else the destination's Name; "Event destination name required".
    Text event_destination_name;
    std::optional<std::string> topic;  // publishing.hpp's `destination_topic`
    Names matching_event_types;
};
struct DeleteConfigurationSetEventDestination {
    Text event_destination_name;
    Text configuration_set_name;
};
struct GetConfigurationSetEventDestinations {
    Text configuration_set_name;
};
struct TagResource {
    Text resource_arn;
    TagMap tags;
};
struct UntagResource {
    Text resource_arn;
    Names tag_keys;
};
struct ListTagsForResource {
    Text resource_arn;
};

// Sending. The template a send names: by name (a Template text, or its TemplateName), else
// inline (its TemplateContent), else neither (a reference by ARN, refused); with its data
// ("{}" when none).
struct TemplateSource {
    std::optional<std::string> name;
    std::optional<nlohmann::json> content;
    std::string data = "{}";
};
struct SendEmail {  // and SendRawEmail, SendTemplatedEmail and v2's SendEmail
    bool v2 = false;
    bool overrides = false;  // an authorization, list management or tracking override
    // EmailTags, else Tags, as sent and checked; none when absent or null.
    Member<std::optional<nlohmann::json>> tags;
    // The bytes of RawMessage, else of Content.Raw: "Data must be a nonempty string", "Raw MIME
    // must be base64 encoded".
    Member<std::optional<std::string>> raw;
    std::optional<std::string> source;
    std::optional<std::string> from_email_address;
    Names to_addresses;
    Names cc_addresses;
    Names bcc_addresses;
    Names destinations;
    std::optional<std::string> configuration_set_name;
    std::optional<TemplateSource> template_source;
    std::optional<nlohmann::json> simple;  // Message, else Content.Simple
    Names reply_to_addresses;
};
// Each entry is the send it makes: the request's members with the entry's Destination and the
// default template data merged with the entry's replacement; the list's fault ("Bulk
// destinations are required", "Bulk request must contain 1 to 50 entries", then the first data
// that does not parse) refuses `entries`.
struct SendBulkEmail {  // and SendBulkTemplatedEmail
    Member<std::vector<SendEmail>> entries;
};

// Suppression and the account.
struct PutSuppressedDestination {
    Text email_address;
    Text reason;
};
struct GetSuppressedDestination {
    Text email_address;
};
struct DeleteSuppressedDestination {
    Text email_address;
};
struct ListSuppressedDestinations {
    Page page;
};
struct PutAccountSendingAttributes {  // and UpdateAccountSendingEnabled
    Flag sending_enabled;             // Enabled or SendingEnabled
};
struct GetAccount {};
struct GetSendQuota {};
struct GetSendStatistics {};

// The input of any operation.
using Request = std::variant<
    CreateEmailIdentity, VerifyEmailIdentity, VerifyEmailAddress, VerifyDomainIdentity,
    VerifyDomainDkim, DeleteIdentity, DeleteVerifiedEmailAddress, DeleteEmailIdentity,
    ListIdentities, ListVerifiedEmailAddresses, ListEmailIdentities, GetEmailIdentity,
    GetIdentityVerificationAttributes, SetIdentityDkimEnabled, SetIdentityMailFromDomain,
    SetIdentityFeedbackForwardingEnabled, SetIdentityNotificationTopic, GetIdentityDkimAttributes,
    GetIdentityMailFromDomainAttributes, GetIdentityNotificationAttributes, PutIdentityPolicy,
    GetIdentityPolicies, ListIdentityPolicies, DeleteIdentityPolicy, CreateTemplate, GetTemplate,
    ListTemplates, DeleteTemplate, TestRenderTemplate, CreateConfigurationSet,
    DeleteConfigurationSet, DescribeConfigurationSet, GetConfigurationSet, ListConfigurationSets,
    UpdateConfigurationSetSendingEnabled, CreateConfigurationSetEventDestination,
    DeleteConfigurationSetEventDestination, GetConfigurationSetEventDestinations, TagResource,
    UntagResource, ListTagsForResource, SendEmail, SendBulkEmail, PutSuppressedDestination,
    GetSuppressedDestination, DeleteSuppressedDestination, ListSuppressedDestinations,
    PutAccountSendingAttributes, GetAccount, GetSendQuota, GetSendStatistics>;

}  // namespace quoravin::services::ses
