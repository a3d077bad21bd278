// The identity operations: creating and verifying e-mail address and domain identities,
// deleting, listing and reading them.
#include <algorithm>

#include "services/ses/mime.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

// A UUID in its usual 36-character form comes out as 32 hex digits, which create() uses as one
// DKIM token.
std::string without_hyphens(std::string text) {
    std::erase(text, '-');
    return text;
}

const char* identity_type(const Identity& identity) {
    return identity.is_email() ? "EMAIL_ADDRESS" : "DOMAIN";
}

const char* identity_status_v2(bool done) { return done ? "SUCCESS" : "PENDING"; }

// Shared by the replies of CreateEmailIdentity and GetEmailIdentity; the latter adds a key of its
// own to the result. "SigningEnabled" and "Status" come from separate flags, so signing can be on
// while its verification is still pending.
json identity_dkim_view(const Identity& identity) {
    return {{"SigningEnabled", identity.dkim},
            {"Status", identity_status_v2(identity.dkim_verified)},
            {"Tokens", identity.tokens}};
}

// Creates the identity the input names, or finds the existing one, and applies its tags and
// default configuration set.
const Identity& create(Call& call, const NewIdentity& input, bool refuse_existing) {
    const auto& name = *input.email_identity;
    if (name.find('@') != std::string::npos) {
        mime::address(name);
    } else {
        validate_domain(name);
    }
    if (refuse_existing && call.region.identity(name) != nullptr) throw already_exists();
    const auto& ids = call.ses.ids();
    std::vector<std::string> tokens;
    // The three tokens are drawn before the existence test below, so a repeated verification also
    // takes three ids from the source, although it then drops them.
    for (int i = 0; i < 3; ++i) tokens.push_back(without_hyphens(ids.uuid()));
    // An identity that exists keeps its token, DKIM tokens and verified flags. Calling
    // VerifyDomainIdentity or VerifyDomainDkim again therefore answers the same values, and DNS
    // records already published from them still match.
    if (call.region.identity(name) == nullptr) {
        Identity identity;
        identity.name = name;
        identity.verified = call.ses.verify_identities();
        identity.token = ids.uuid();
        identity.tokens = std::move(tokens);
        identity.dkim_verified = call.ses.verify_identities();
        call.region.put_identity(std::move(identity));
    }
    // Tags merge into those already there: with a=1 and b=2 stored, an input of b=3 leaves a=1 and
    // b=3.
    if (input.tags) {
        const auto& tags = **input.tags;
        auto& identity = *call.region.edit_identity(name);
        for (const auto& [key, value] : tags) identity.tags.insert_or_assign(key, value);
    }
    // This refusal and the one below come when the identity may already have been put and tagged.
    // Nothing of it stays, because the region's working state takes its writes back when a handler
    // throws; catching the error inside a handler would break that.
    if (input.dkim_signing_attributes) {
        throw AwsError("UnsupportedOperation", "Custom DKIM private keys require a DNS verifier",
                       400);
    }
    if (const auto& set_name = input.configuration_set_name) {
        if (call.region.record(RecordKind::configuration_sets, *set_name) == nullptr) {
            throw not_found();
        }
        call.region.edit_identity(name)->configuration_set = *set_name;
    }
    return *call.region.identity(name);
}

// The identities of the region that `listing` asks for (an IdentityType of "EmailAddress" or
// "Domain" keeps that kind), verified e-mail addresses alone when `verified_only`, each as
// `item` writes it, one page under `member`.
template <class Item>
json listed(Call& call, const IdentityListing& listing, bool verified_only, const char* member,
            Item&& item) {
    // An absent filter, or a value other than the two tested below, keeps both kinds.
    const auto& filter = listing.identity_type;
    json items = json::array();
    for (const auto& [name, identity] : call.region.state().identities) {
        if (filter == "EmailAddress" && !identity->is_email()) continue;
        if (filter == "Domain" && identity->is_email()) continue;
        if (verified_only && !(identity->verified && identity->is_email())) continue;
        items.push_back(item(name, *identity));
    }
    // Filtering is done before paging, so a page is cut from the identities kept and not from
    // those looked at.
    return paginate(items, listing.page, member, call.region.name(), call.operation);
}

json name_of(const std::string& name, const Identity&) { return name; }

}  // namespace

// v2's CreateEmailIdentity alone refuses an identity that exists; v1's verifications make it or
// find it.
json handle(Call& call, const CreateEmailIdentity& input) {
    const auto& identity = create(call, input, true);
    return {{"IdentityType", identity_type(identity)},
            {"VerifiedForSendingStatus", identity.verified},
            {"DkimAttributes", identity_dkim_view(identity)}};
}

json handle(Call& call, const VerifyEmailIdentity& input) {
    create(call, input, false);
    return json::object();
}

json handle(Call& call, const VerifyEmailAddress& input) {
    create(call, input, false);
    return json::object();
}

json handle(Call& call, const VerifyDomainIdentity& input) {
    return {{"VerificationToken", create(call, input, false).token}};
}

json handle(Call& call, const VerifyDomainDkim& input) {
    return {{"DkimTokens", create(call, input, false).tokens}};
}

// v1's deletions succeed on an identity that is not there; v2's refuses it.
json handle(Call& call, const DeleteIdentity& input) {
    call.region.erase_identity(*input.identity);
    return json::object();
}

json handle(Call& call, const DeleteVerifiedEmailAddress& input) {
    call.region.erase_identity(*input.identity);
    return json::object();
}

json handle(Call& call, const DeleteEmailIdentity& input) {
    if (!call.region.erase_identity(*input.identity)) throw not_found();
    return json::object();
}

json handle(Call& call, const ListIdentities& input) {
    return listed(call, input, false, "Identities", name_of);
}

json handle(Call& call, const ListVerifiedEmailAddresses& input) {
    return listed(call, input, true, "VerifiedEmailAddresses", name_of);
}

json handle(Call& call, const ListEmailIdentities& input) {
    return listed(call, input, false, "EmailIdentities",
                  [](const std::string& name, const Identity& identity) -> json {
                      return {{"IdentityName", name},
                              {"IdentityType", identity_type(identity)},
                              {"SendingEnabled", identity.verified}};
                  });
}

json handle(Call& call, const GetEmailIdentity& input) {
    // The namespace is spelled out because the variable being declared already hides the function
    // of the same name here.
    const auto& identity = ses::identity(call.region, input.identity);
    auto dkim = identity_dkim_view(identity);
    dkim["SigningAttributesOrigin"] = "AWS_SES";
    // Unset options are written as explicit nulls, so their keys stay in the reply. A behavior
    // other than "RejectMessage" reads as USE_DEFAULT_VALUE, in step with sending_identity, which
    // blocks a send for that one value.
    return {{"IdentityType", identity_type(identity)},
            {"VerifiedForSendingStatus", identity.verified},
            {"VerificationStatus", identity_status_v2(identity.verified)},
            {"FeedbackForwardingStatus", identity.feedback},
            {"DkimAttributes", std::move(dkim)},
            {"MailFromAttributes",
             {{"MailFromDomain", identity.mail_from ? json(*identity.mail_from) : json(nullptr)},
              {"MailFromDomainStatus", identity_status_v2(identity.mail_from_verified)},
              {"BehaviorOnMxFailure",
               identity.behavior == "RejectMessage" ? "REJECT_MESSAGE" : "USE_DEFAULT_VALUE"}}},
            {"Policies", identity.policies},
            {"Tags", tags_value(identity.tags)},
            {"ConfigurationSetName",
             identity.configuration_set ? json(*identity.configuration_set) : json(nullptr)}};
}

json handle(Call& call, const GetIdentityVerificationAttributes& input) {
    // Starts as an object so that a request in which no name is known answers {} and not null.
    json out = json::object();
    for (const auto& name : *input.identities) {
        const auto* identity = call.region.identity(name);
        // An unknown name is left out of the reply without an error. A name asked for twice
        // appears once, as it is the key.
        if (identity == nullptr) continue;
        out[name] = {{"VerificationStatus", identity->verified ? "Success" : "Pending"},
                     {"VerificationToken", identity->token}};
    }
    return {{"VerificationAttributes", std::move(out)}};
}

bool verified_sender(const RegionState& region, std::string_view address) {
    const auto at = address.rfind('@');
    const auto domain = at == std::string_view::npos ? address : address.substr(at + 1);
    const auto same = [](std::string_view a, std::string_view b) {
        // With both ends given, std::equal answers false for texts of different length, so a
        // prefix does not match.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            const auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
            };
            return lower(x) == lower(y);
        });
    };
    return std::any_of(region.identities.begin(), region.identities.end(), [&](const auto& entry) {
        return entry.second->verified && (same(entry.first, address) || same(entry.first, domain));
    });
}

void check_verified(const RegionState& region, std::string_view region_name,
                    const std::vector<std::string>& addresses) {
    std::string failed;
    for (const auto& address : addresses) {
        if (verified_sender(region, address)) continue;
        if (!failed.empty()) failed += ", ";
        failed += address;
    }
    if (failed.empty()) return;
    throw AwsError("MessageRejected",
                   "Email address is not verified. The following identities failed the check "
                   "in region " +
                       std::string(region_name) + ": " + failed,
                   400);
}

// Checks the sender and returns the identity whose settings govern the send. The verification test
// comes first, so an unverified sender gets MessageRejected whatever its MAIL FROM settings are.
// The pointer leads into `region` and is good only as long as that entry is.
const Identity* sending_identity(const RegionState& region, std::string_view address) {
    const auto at = address.rfind('@');
    const auto domain = at == std::string_view::npos ? address : address.substr(at + 1);
    if (!verified_sender(region, address)) {
        throw AwsError("MessageRejected",
                       "Sender identity is not verified; enable explicit local verification "
                       "(QUORAVIN_SES_VERIFY_IDENTITIES=true) or complete verification",
                       400);
    }
    auto found = region.identities.find(std::string(address));
    if (found == region.identities.end()) found = region.identities.find(std::string(domain));
    if (found == region.identities.end()) return nullptr;
    const auto& governing = *found->second;
    // A pending MAIL FROM domain stops the send only under "RejectMessage"; with another behavior
    // the send goes on.
    if (governing.mail_from && !governing.mail_from_verified &&
        governing.behavior == "RejectMessage") {
        throw AwsError("MailFromDomainNotVerified", "Custom MAIL FROM DNS verification is pending",
                       400);
    }
    return &governing;
}

}  // namespace quoravin::services::ses
