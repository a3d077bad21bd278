// The operations the SES endpoint serves through either interface. The operation inventory of
// the registry is generated from this list (scripts/operation_inventory.py), so it changes with
// the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::ses::operations {

// The same text as the name the descriptor registers SES under, but a constant of its own:
// changing one does not change the other.
inline constexpr std::string_view service = "ses";
// One flat list for both interfaces, grouped by topic. Query names such as "VerifyDomainIdentity"
// stand beside v2 names such as "CreateEmailIdentity", and a name that both use, such as
// "SendEmail", is entered once. Every operation in the v2 path table (paths::rules) is present, so
// a new rule there needs its name here too. The order is not alphabetical, so a lookup has to
// scan. Element type and length are deduced from the entries: each is wrapped in std::string_view
// because a bare literal would be a const char*, and the deduction needs one type throughout.
inline constexpr std::array names{
    // identities
    std::string_view("VerifyEmailIdentity"), std::string_view("VerifyEmailAddress"),
    std::string_view("VerifyDomainIdentity"), std::string_view("VerifyDomainDkim"),
    std::string_view("CreateEmailIdentity"), std::string_view("GetEmailIdentity"),
    std::string_view("DeleteEmailIdentity"), std::string_view("ListEmailIdentities"),
    std::string_view("DeleteIdentity"), std::string_view("DeleteVerifiedEmailAddress"),
    std::string_view("ListIdentities"), std::string_view("ListVerifiedEmailAddresses"),
    std::string_view("GetIdentityVerificationAttributes"),
    // identity attributes and policies
    std::string_view("SetIdentityDkimEnabled"), std::string_view("SetIdentityMailFromDomain"),
    std::string_view("SetIdentityFeedbackForwardingEnabled"),
    std::string_view("SetIdentityNotificationTopic"), std::string_view("GetIdentityDkimAttributes"),
    std::string_view("GetIdentityMailFromDomainAttributes"),
    std::string_view("GetIdentityNotificationAttributes"),
    std::string_view("PutEmailIdentityDkimAttributes"),
    std::string_view("PutEmailIdentityMailFromAttributes"),
    std::string_view("PutEmailIdentityFeedbackAttributes"), std::string_view("PutIdentityPolicy"),
    std::string_view("GetIdentityPolicies"), std::string_view("ListIdentityPolicies"),
    std::string_view("DeleteIdentityPolicy"), std::string_view("CreateEmailIdentityPolicy"),
    std::string_view("UpdateEmailIdentityPolicy"), std::string_view("DeleteEmailIdentityPolicy"),
    // templates
    std::string_view("CreateTemplate"), std::string_view("UpdateTemplate"),
    std::string_view("DeleteTemplate"), std::string_view("GetTemplate"),
    std::string_view("ListTemplates"), std::string_view("TestRenderTemplate"),
    std::string_view("CreateEmailTemplate"), std::string_view("UpdateEmailTemplate"),
    std::string_view("DeleteEmailTemplate"), std::string_view("GetEmailTemplate"),
    std::string_view("ListEmailTemplates"), std::string_view("TestRenderEmailTemplate"),
    // configuration sets, event destinations and tags
    std::string_view("CreateConfigurationSet"), std::string_view("DeleteConfigurationSet"),
    std::string_view("ListConfigurationSets"), std::string_view("DescribeConfigurationSet"),
    std::string_view("UpdateConfigurationSetSendingEnabled"),
    std::string_view("GetConfigurationSet"), std::string_view("PutConfigurationSetSendingOptions"),
    std::string_view("CreateConfigurationSetEventDestination"),
    std::string_view("UpdateConfigurationSetEventDestination"),
    std::string_view("DeleteConfigurationSetEventDestination"),
    std::string_view("GetConfigurationSetEventDestinations"), std::string_view("TagResource"),
    std::string_view("UntagResource"), std::string_view("ListTagsForResource"),
    // sending
    std::string_view("SendEmail"), std::string_view("SendRawEmail"),
    std::string_view("SendTemplatedEmail"), std::string_view("SendBulkTemplatedEmail"),
    std::string_view("SendBulkEmail"),
    // suppression and the account
    std::string_view("PutSuppressedDestination"), std::string_view("GetSuppressedDestination"),
    std::string_view("DeleteSuppressedDestination"), std::string_view("ListSuppressedDestinations"),
    std::string_view("GetAccount"), std::string_view("PutAccountSendingAttributes"),
    std::string_view("GetSendQuota"), std::string_view("GetSendStatistics"),
    std::string_view("UpdateAccountSendingEnabled")};
// Adding or removing an entry fails the build until this number is changed with it, so the list
// cannot grow or shrink by accident. The groups above add up as 13 identity, 17 attribute and
// policy, 12 template, 14 configuration set, 5 sending and 9 suppression and account names. Only
// the count is compared; a name changed in place still compiles.
static_assert(names.size() == 70);

}  // namespace quoravin::routes::ses::operations
