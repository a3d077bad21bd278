// The attribute operations of an existing identity: DKIM signing, the MAIL FROM domain,
// feedback forwarding, notification topics and sending-authorization policies.
#include "models/json/reader.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

json no_result() { return json::object(); }

const char* attribute_status_v1(bool done) { return done ? "Success" : "Pending"; }

json text_or_null(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// One entry per listed identity that exists, under `member`.
template <class Entry>
json attribute_map(Call& call, const Names& identities, const char* member, Entry entry) {
    json out = json::object();
    for (const auto& name : *identities) {
        if (const auto* identity = call.region.identity(name)) out[name] = entry(*identity);
    }
    return {{member, std::move(out)}};
}

}  // namespace

json handle(Call& call, const SetIdentityDkimEnabled& input) {
    const bool enabled = *input.dkim_enabled;
    identity_mut(call.region, input.identity).dkim = enabled;
    return no_result();
}

json handle(Call& call, const SetIdentityMailFromDomain& input) {
    const auto& found = identity(call.region, input.identity);
    std::optional<std::string> mail_from;
    if (input.mail_from_domain) {
        const auto& domain = *input.mail_from_domain;
        validate_domain(domain);
        const auto identity_domain = "." + std::string(found.domain());
        if (!domain.ends_with(identity_domain)) {
            throw bad_request("MAIL FROM must be a subdomain of the identity");
        }
        mail_from = domain;
    }
    const auto mapped = *input.behavior_on_mx_failure;
    auto& identity = identity_mut(call.region, input.identity);
    identity.behavior = mapped;
    identity.mail_from = std::move(mail_from);
    identity.mail_from_verified = false;
    return no_result();
}

json handle(Call& call, const SetIdentityFeedbackForwardingEnabled& input) {
    const bool enabled = *input.forwarding_enabled;
    identity_mut(call.region, input.identity).feedback = enabled;
    return no_result();
}

json handle(Call& call, const SetIdentityNotificationTopic& input) {
    const auto& type = *input.notification_type;
    if (type != "Bounce" && type != "Complaint" && type != "Delivery") {
        throw bad_request("Invalid notification type");
    }
    identity(call.region, input.identity);
    if (input.sns_topic) {
        const auto& arn = *input.sns_topic;
        validate_topic(arn, call.region.name());
        if (!call.ses.has_event_sink()) {
            throw AwsError("UnsupportedOperation", "SNS adapter is not configured", 400);
        }
        identity_mut(call.region, input.identity).notifications.insert_or_assign(type, arn);
    } else if (identity(call.region, input.identity).notifications.contains(type)) {
        identity_mut(call.region, input.identity).notifications.erase(type);
    }
    return no_result();
}

json handle(Call& call, const GetIdentityDkimAttributes& input) {
    return attribute_map(call, input.identities, "DkimAttributes", [](const Identity& identity) {
        return json{{"DkimEnabled", identity.dkim},
                    {"DkimVerificationStatus", attribute_status_v1(identity.dkim_verified)},
                    {"DkimTokens", identity.tokens}};
    });
}

json handle(Call& call, const GetIdentityMailFromDomainAttributes& input) {
    return attribute_map(
        call, input.identities, "MailFromDomainAttributes", [](const Identity& identity) {
            return json{{"MailFromDomain", text_or_null(identity.mail_from)},
                        {"MailFromDomainStatus", attribute_status_v1(identity.mail_from_verified)},
                        {"BehaviorOnMXFailure", identity.behavior}};
        });
}

json handle(Call& call, const GetIdentityNotificationAttributes& input) {
    return attribute_map(
        call, input.identities, "NotificationAttributes", [](const Identity& identity) {
            const auto topic = [&](const char* type) {
                const auto found = identity.notifications.find(type);
                return found == identity.notifications.end() ? json(nullptr) : json(found->second);
            };
            return json{{"ForwardingEnabled", identity.feedback},
                        {"BounceTopic", topic("Bounce")},
                        {"ComplaintTopic", topic("Complaint")},
                        {"DeliveryTopic", topic("Delivery")}};
        });
}

json handle(Call&, const PutIdentityPolicy& input) {
    const auto& policy = *input.policy;
    json parsed;
    try {
        parsed = models::json::parse(policy);
    } catch (const std::exception&) {
        throw bad_request("Policy must be JSON");
    }
    if (!parsed.is_object()) throw bad_request("Policy must be an object");
    throw AwsError("UnsupportedOperation",
                   "SES sending authorization policy enforcement is not implemented", 400);
}

json handle(Call& call, const GetIdentityPolicies& input) {
    return {{"Policies", identity(call.region, input.identity).policies}};
}

json handle(Call& call, const ListIdentityPolicies& input) {
    json names = json::array();
    for (const auto& [name, policy] : identity(call.region, input.identity).policies) {
        names.push_back(name);
    }
    return {{"PolicyNames", std::move(names)}};
}

json handle(Call& call, const DeleteIdentityPolicy& input) {
    const auto& found = identity(call.region, input.identity);
    const auto& name = *input.policy_name;
    if (found.policies.contains(name))
        identity_mut(call.region, input.identity).policies.erase(name);
    return no_result();
}

}  // namespace quoravin::services::ses
