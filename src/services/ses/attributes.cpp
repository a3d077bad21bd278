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

std::string behavior(const json& input) {
    const json* given = nullptr;
    for (const char* name : {"BehaviorOnMXFailure", "BehaviorOnMxFailure"}) {
        const auto found = input.find(name);
        if (found != input.end() && found->is_string()) {
            given = &*found;
            break;
        }
    }
    if (given == nullptr) return "UseDefaultValue";
    const auto& text = given->get_ref<const std::string&>();
    if (text == "UseDefaultValue" || text == "USE_DEFAULT_VALUE") return "UseDefaultValue";
    if (text == "RejectMessage" || text == "REJECT_MESSAGE") return "RejectMessage";
    throw bad_request("Invalid MX failure behavior");
}

// One entry per listed identity that exists, under `member`.
template <class Entry>
json attribute_map(Call& call, const char* member, Entry entry) {
    json out = json::object();
    for (const auto& name : strings(call.input, "Identities")) {
        if (const auto* identity = call.region.identity(name)) out[name] = entry(*identity);
    }
    return {{member, std::move(out)}};
}

}  // namespace

json set_dkim(Call& call) {
    const bool enabled = boolean_any(call.input, {"DkimEnabled", "SigningEnabled"});
    identity_mut(call.region, call.input).dkim = enabled;
    return no_result();
}

json set_mail_from(Call& call) {
    const auto& found = identity(call.region, call.input);
    std::optional<std::string> mail_from;
    const auto* given = members(call.input).find("MailFromDomain");
    if (given != nullptr && given->is_string()) {
        const auto& domain = given->get_ref<const std::string&>();
        validate_domain(domain);
        const auto identity_domain = "." + std::string(found.domain());
        if (!domain.ends_with(identity_domain)) {
            throw bad_request("MAIL FROM must be a subdomain of the identity");
        }
        mail_from = domain;
    }
    const auto mapped = behavior(call.input);
    auto& identity = identity_mut(call.region, call.input);
    identity.behavior = mapped;
    identity.mail_from = std::move(mail_from);
    identity.mail_from_verified = false;
    return no_result();
}

json set_feedback(Call& call) {
    const bool enabled = boolean_any(call.input, {"ForwardingEnabled", "EmailForwardingEnabled"});
    identity_mut(call.region, call.input).feedback = enabled;
    return no_result();
}

json set_notification_topic(Call& call) {
    const auto type = text(call.input, "NotificationType");
    if (type != "Bounce" && type != "Complaint" && type != "Delivery") {
        throw bad_request("Invalid notification type");
    }
    identity(call.region, call.input);
    const auto* topic = members(call.input).find("SnsTopic");
    if (topic != nullptr && topic->is_string()) {
        const auto& arn = topic->get_ref<const std::string&>();
        validate_topic(arn, call.region.name());
        if (!call.ses.has_event_sink()) {
            throw AwsError("UnsupportedOperation", "SNS adapter is not configured", 400);
        }
        identity_mut(call.region, call.input).notifications.insert_or_assign(type, arn);
    } else if (identity(call.region, call.input).notifications.contains(type)) {
        identity_mut(call.region, call.input).notifications.erase(type);
    }
    return no_result();
}

json get_dkim_attributes(Call& call) {
    return attribute_map(call, "DkimAttributes", [](const Identity& identity) {
        return json{{"DkimEnabled", identity.dkim},
                    {"DkimVerificationStatus", attribute_status_v1(identity.dkim_verified)},
                    {"DkimTokens", identity.tokens}};
    });
}

json mail_from_attributes(Call& call) {
    return attribute_map(call, "MailFromDomainAttributes", [](const Identity& identity) {
        return json{{"MailFromDomain", text_or_null(identity.mail_from)},
                    {"MailFromDomainStatus", attribute_status_v1(identity.mail_from_verified)},
                    {"BehaviorOnMXFailure", identity.behavior}};
    });
}

json notification_attributes(Call& call) {
    return attribute_map(call, "NotificationAttributes", [](const Identity& identity) {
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

json put_policy(Call& call) {
    const auto policy = text(call.input, "Policy");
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

json get_policies(Call& call) { return {{"Policies", identity(call.region, call.input).policies}}; }

json list_policies(Call& call) {
    json names = json::array();
    for (const auto& [name, policy] : identity(call.region, call.input).policies) {
        names.push_back(name);
    }
    return {{"PolicyNames", std::move(names)}};
}

json delete_policy(Call& call) {
    const auto& found = identity(call.region, call.input);
    const auto name = text(call.input, "PolicyName");
    if (found.policies.contains(name)) identity_mut(call.region, call.input).policies.erase(name);
    return no_result();
}

}  // namespace quoravin::services::ses
