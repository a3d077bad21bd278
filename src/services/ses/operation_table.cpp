/*
 * Maps each SES operation name to its handler in one compile-time table, which the two functions
 * at the end expose by name and as a whole. Several names may share a handler, mostly where the
 * two interfaces name the same action differently: CreateTemplate and UpdateEmailTemplate both run
 * write_template. Such a handler can tell its callers apart by the operation name in its Call. The
 * flag is true on the rows whose names begin with Get, List, Describe or TestRender and false on
 * the others, so a new row must choose it with care.
 */
#include "services/ses/operation_table.hpp"

namespace quoravin::services::ses {

namespace {

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"VerifyEmailIdentity", false, verify_email},
    {"VerifyEmailAddress", false, verify_email},
    {"VerifyDomainIdentity", false, verify_domain},
    {"VerifyDomainDkim", false, verify_dkim},
    {"CreateEmailIdentity", false, create_email_identity},
    {"DeleteIdentity", false, delete_identity},
    {"DeleteVerifiedEmailAddress", false, delete_identity},
    {"DeleteEmailIdentity", false, delete_identity},
    {"ListIdentities", true, list_identities},
    {"ListVerifiedEmailAddresses", true, list_identities},
    {"ListEmailIdentities", true, list_identities},
    {"GetEmailIdentity", true, get_email_identity},
    {"GetIdentityVerificationAttributes", true, verification_attributes},
    {"SetIdentityDkimEnabled", false, set_dkim},
    {"PutEmailIdentityDkimAttributes", false, set_dkim},
    {"SetIdentityMailFromDomain", false, set_mail_from},
    {"PutEmailIdentityMailFromAttributes", false, set_mail_from},
    {"SetIdentityFeedbackForwardingEnabled", false, set_feedback},
    {"PutEmailIdentityFeedbackAttributes", false, set_feedback},
    {"SetIdentityNotificationTopic", false, set_notification_topic},
    {"GetIdentityDkimAttributes", true, get_dkim_attributes},
    {"GetIdentityMailFromDomainAttributes", true, mail_from_attributes},
    {"GetIdentityNotificationAttributes", true, notification_attributes},
    {"PutIdentityPolicy", false, put_policy},
    {"CreateEmailIdentityPolicy", false, put_policy},
    {"UpdateEmailIdentityPolicy", false, put_policy},
    {"GetIdentityPolicies", true, get_policies},
    {"ListIdentityPolicies", true, list_policies},
    {"DeleteIdentityPolicy", false, delete_policy},
    {"DeleteEmailIdentityPolicy", false, delete_policy},
    {"CreateTemplate", false, write_template},
    {"CreateEmailTemplate", false, write_template},
    {"UpdateTemplate", false, write_template},
    {"UpdateEmailTemplate", false, write_template},
    {"GetTemplate", true, get_template},
    {"GetEmailTemplate", true, get_template},
    {"ListTemplates", true, list_templates},
    {"ListEmailTemplates", true, list_templates},
    {"DeleteTemplate", false, delete_template},
    {"DeleteEmailTemplate", false, delete_template},
    {"TestRenderTemplate", true, test_render},
    {"TestRenderEmailTemplate", true, test_render},
    {"CreateConfigurationSet", false, create_configuration_set},
    {"DeleteConfigurationSet", false, delete_configuration_set},
    {"DescribeConfigurationSet", true, describe_configuration_set},
    {"GetConfigurationSet", true, get_configuration_set},
    {"ListConfigurationSets", true, list_configuration_sets},
    {"UpdateConfigurationSetSendingEnabled", false, set_sending},
    {"PutConfigurationSetSendingOptions", false, set_sending},
    {"CreateConfigurationSetEventDestination", false, put_event_destination},
    {"UpdateConfigurationSetEventDestination", false, put_event_destination},
    {"DeleteConfigurationSetEventDestination", false, delete_event_destination},
    {"GetConfigurationSetEventDestinations", true, get_event_destinations},
    {"TagResource", false, tag_resource},
    {"UntagResource", false, untag_resource},
    {"ListTagsForResource", true, list_tags},
    {"SendEmail", false, send_one},
    {"SendRawEmail", false, send_one},
    {"SendTemplatedEmail", false, send_one},
    {"SendBulkTemplatedEmail", false, send_bulk},
    {"SendBulkEmail", false, send_bulk},
    {"PutSuppressedDestination", false, put_suppressed},
    {"GetSuppressedDestination", true, get_suppressed},
    {"DeleteSuppressedDestination", false, delete_suppressed},
    {"ListSuppressedDestinations", true, list_suppressed},
    {"PutAccountSendingAttributes", false, put_sending},
    {"UpdateAccountSendingEnabled", false, put_sending},
    {"GetAccount", true, get_account},
    {"GetSendQuota", true, get_send_quota},
    {"GetSendStatistics", true, get_send_statistics},
});
// clang-format on

}  // namespace

// For example, "SendBulkEmail" finds the row that holds send_bulk, the same handler as for
// "SendBulkTemplatedEmail". No name occurs twice in the table, so the answer does not depend on
// the order of the rows. The table has static storage, and the caller neither owns nor frees the
// row it gets; it must test for null before using the handler.
const Operation* operation_named(std::string_view name) { return operations.find(name); }

// Gives a view of the same constant rows that the lookup searches, not a second list, so an
// operation added to the table appears in both at once. Shared handlers come up once for each name
// that uses them, so a caller that counts rows counts names and not handlers.
std::span<const Operation> operation_rows() { return operations.rows(); }

}  // namespace quoravin::services::ses
