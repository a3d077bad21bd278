// The handlers of the SES operations, one per input struct (requests.hpp), each defined in the
// file of its family. `Ses::route` runs the one of a call's input under the lock on the working
// region. Pure functions of their arguments and the region; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "services/ses/book.hpp"
#include "services/ses/requests.hpp"

namespace quoravin::services::ses {

class Ses;

// What a handler is given besides its input: the service (account, ids, clock, attachments),
// the operation's name (operations of both interfaces share an input and differ in their
// replies) and its region's working state, whose writes are taken back when the handler (or
// anything after it) throws. A handler answers the result tree or throws AwsError.
struct Call {
    const Ses& ses;
    std::string_view operation;
    Working& region;
};

// Identities (identities.cpp).
nlohmann::json handle(Call& call, const CreateEmailIdentity& input);
nlohmann::json handle(Call& call, const VerifyEmailIdentity& input);
nlohmann::json handle(Call& call, const VerifyEmailAddress& input);
nlohmann::json handle(Call& call, const VerifyDomainIdentity& input);
nlohmann::json handle(Call& call, const VerifyDomainDkim& input);
nlohmann::json handle(Call& call, const DeleteIdentity& input);
nlohmann::json handle(Call& call, const DeleteVerifiedEmailAddress& input);
nlohmann::json handle(Call& call, const DeleteEmailIdentity& input);
nlohmann::json handle(Call& call, const ListIdentities& input);
nlohmann::json handle(Call& call, const ListVerifiedEmailAddresses& input);
nlohmann::json handle(Call& call, const ListEmailIdentities& input);
nlohmann::json handle(Call& call, const GetEmailIdentity& input);
nlohmann::json handle(Call& call, const GetIdentityVerificationAttributes& input);
// Identity attributes and policies (attributes.cpp).
nlohmann::json handle(Call& call, const SetIdentityDkimEnabled& input);
nlohmann::json handle(Call& call, const SetIdentityMailFromDomain& input);
nlohmann::json handle(Call& call, const SetIdentityFeedbackForwardingEnabled& input);
nlohmann::json handle(Call& call, const SetIdentityNotificationTopic& input);
nlohmann::json handle(Call& call, const GetIdentityDkimAttributes& input);
nlohmann::json handle(Call& call, const GetIdentityMailFromDomainAttributes& input);
nlohmann::json handle(Call& call, const GetIdentityNotificationAttributes& input);
nlohmann::json handle(Call& call, const PutIdentityPolicy& input);
nlohmann::json handle(Call& call, const GetIdentityPolicies& input);
nlohmann::json handle(Call& call, const ListIdentityPolicies& input);
nlohmann::json handle(Call& call, const DeleteIdentityPolicy& input);
// Templates (templates.cpp).
nlohmann::json handle(Call& call, const CreateTemplate& input);
nlohmann::json handle(Call& call, const GetTemplate& input);
nlohmann::json handle(Call& call, const ListTemplates& input);
nlohmann::json handle(Call& call, const DeleteTemplate& input);
nlohmann::json handle(Call& call, const TestRenderTemplate& input);
// Configuration sets, event destinations and tags (configuration_sets.cpp).
nlohmann::json handle(Call& call, const CreateConfigurationSet& input);
nlohmann::json handle(Call& call, const DeleteConfigurationSet& input);
nlohmann::json handle(Call& call, const DescribeConfigurationSet& input);
nlohmann::json handle(Call& call, const GetConfigurationSet& input);
nlohmann::json handle(Call& call, const ListConfigurationSets& input);
nlohmann::json handle(Call& call, const UpdateConfigurationSetSendingEnabled& input);
nlohmann::json handle(Call& call, const CreateConfigurationSetEventDestination& input);
nlohmann::json handle(Call& call, const DeleteConfigurationSetEventDestination& input);
nlohmann::json handle(Call& call, const GetConfigurationSetEventDestinations& input);
nlohmann::json handle(Call& call, const TagResource& input);
nlohmann::json handle(Call& call, const UntagResource& input);
nlohmann::json handle(Call& call, const ListTagsForResource& input);
// Sending (send.cpp).
nlohmann::json handle(Call& call, const SendEmail& input);
nlohmann::json handle(Call& call, const SendBulkEmail& input);
// Suppression and the account (account.cpp).
nlohmann::json handle(Call& call, const PutSuppressedDestination& input);
nlohmann::json handle(Call& call, const GetSuppressedDestination& input);
nlohmann::json handle(Call& call, const DeleteSuppressedDestination& input);
nlohmann::json handle(Call& call, const ListSuppressedDestinations& input);
nlohmann::json handle(Call& call, const PutAccountSendingAttributes& input);
nlohmann::json handle(Call& call, const GetAccount& input);
nlohmann::json handle(Call& call, const GetSendQuota& input);
nlohmann::json handle(Call& call, const GetSendStatistics& input);

}  // namespace quoravin::services::ses
