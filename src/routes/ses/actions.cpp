/*
 * Turns an SES request into the actions and resource ARNs that permission is decided on. rows
 * returns a closure that decodes the request through either interface and then branches: a sending
 * operation goes through sender_addresses, the identities that authorize them and sending_targets,
 * while other operations go to targets, which looks for one resource path in the input. Both
 * branches read input members through named and fall back to "*" when nothing usable is named. The
 * closure holds the service pointer, which may be null.
 */
#include "routes/ses/actions.hpp"

#include <algorithm>

#include "models/base64.hpp"
#include "models/iam/acting.hpp"
#include "models/json/members.hpp"
#include "models/ses/arns.hpp"
#include "routes/ses/query_input.hpp"
#include "routes/ses/v2_input.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::routes::ses::actions {
namespace {

using nlohmann::json;

// Follows the keys inward one object at a time, so {"Template", "TemplateName"} reads the
// "TemplateName" inside "Template". A missing member, a value that is not a string and an empty
// string all give nothing, which lets callers try their next candidate.
std::optional<std::string> named(const json& input, std::initializer_list<const char*> path) {
    const json* at = &input;
    for (const char* key : path) {
        at = models::json::member_of(*at, key);
        if (at == nullptr) return std::nullopt;
    }
    if (!at->is_string() || at->get_ref<const std::string&>().empty()) return std::nullopt;
    return at->get<std::string>();
}

// The resource path ("identity/<name>" …) the input names, when it names one.
std::optional<std::string> resource(std::string_view operation, const json& input) {
    // Suppressed addresses are no identities, though they come as "EmailAddress" too.
    if (operation.find("Suppressed") == std::string_view::npos) {
        // The first non-empty member wins and ends the search, so an input with both
        // "EmailIdentity" and "ConfigurationSetName" is decided on the identity alone.
        for (const char* member : {"EmailIdentity", "Identity", "EmailAddress", "Domain"}) {
            if (auto name = named(input, {member})) return "identity/" + *name;
        }
    }
    if (auto name = named(input, {"ConfigurationSetName"})) return "configuration-set/" + *name;
    if (auto name = named(input, {"ConfigurationSet", "Name"})) {
        return "configuration-set/" + *name;
    }
    if (auto name = named(input, {"TemplateName"})) return "template/" + *name;
    if (auto name = named(input, {"Template", "TemplateName"})) return "template/" + *name;
    return std::nullopt;
}

}  // namespace

// Picks the branch in rows: a name listed here is checked on its senders instead of on the
// resource its input names.
bool sending_operation(std::string_view operation) {
    return operation == "SendEmail" || operation == "SendRawEmail" ||
           operation == "SendTemplatedEmail" || operation == "SendBulkTemplatedEmail" ||
           operation == "SendBulkEmail";
}

std::vector<std::string> sender_addresses(const json& input) {
    std::vector<std::string> out;
    const auto add = [&](const std::string& text) {
        try {
            // Compared after address has parsed the text, so an address found in both "Source" and
            // a header is kept once.
            auto bare = services::ses::mime::address(text);
            if (std::find(out.begin(), out.end(), bare) == out.end()) out.push_back(bare);
        } catch (const AwsError&) {
            // the send refuses it
        }
    };
    if (auto source = named(input, {"Source"})) add(*source);
    if (auto from = named(input, {"FromEmailAddress"})) add(*from);
    auto data = named(input, {"RawMessage", "Data"});
    // The v2 place of the raw message is tried only when the v1 member gives nothing.
    if (!data) data = named(input, {"Content", "Raw", "Data"});
    if (data) {
        if (auto raw = models::base64::decode(*data)) {
            for (const auto header : services::ses::mime::author_headers) {
                for (const auto& value : services::ses::mime::headers(*raw, header)) {
                    for (const auto& item : services::ses::mime::address_list(value)) add(item);
                }
            }
        }
    }
    return out;
}

Targets sending_targets(std::string_view operation, std::string_view region,
                        std::string_view account, const std::vector<std::string>& identities,
                        const json& input) {
    const auto arn = [&](const std::string& path) {
        return models::ses::ses_arn(region, account, path);
    };
    // Two identities and a configuration set give the rows of three ARNs, in that order.
    Targets out;
    for (const auto& identity : identities) {
        auto more = routes::actions::same("ses", operation, arn("identity/" + identity));
        out.insert(out.end(), more.begin(), more.end());
    }
    if (auto set = named(input, {"ConfigurationSetName"})) {
        auto more = routes::actions::same("ses", operation, arn("configuration-set/" + *set));
        out.insert(out.end(), more.begin(), more.end());
    }
    // No readable sender: the send refuses it; until then it is decided on every resource.
    if (out.empty()) return routes::actions::same("ses", operation, "*");
    return out;
}

Targets targets(std::string_view operation, std::string_view region, std::string_view account,
                const json& input) {
    auto path = resource(operation, input);
    auto arn = path ? models::ses::ses_arn(region, account, *path) : std::string("*");
    auto out = routes::actions::same("ses", operation, std::move(arn));
    namespace acting = models::iam::acting;
    // Only an operation with a pass-role row in the table gets the extra target, appended after
    // the SES one.
    if (const auto* row = acting::find("ses", operation, acting::pass_role_action)) {
        // A Firehose destination's role, as either API spells it; handed over even though
        // such destinations are refused, the decision coming first as SES's does.
        for (const char* member : {"IAMRoleARN", "IamRoleArn"}) {
            if (auto role = named(input, {"EventDestination", "KinesisFirehoseDestination", member})) {
                out.push_back(acting::target(*row, std::move(*role)));
            }
        }
    }
    return out;
}

// The closure owns a share of the service, so the service lives at least as long as the rules do.
models::service::ActionRules rows(std::shared_ptr<services::ses::Ses> ses) {
    return [ses = std::move(ses)](
               const AwsRequest& request,
               const std::string& account) -> models::endpoint::PermissionTargets {
        const auto& region = request.region.name();
        auto decide = [&](std::string_view operation, const json& input) {
            if (!sending_operation(operation)) return targets(operation, region, account, input);
            std::vector<std::string> identities;
            for (const auto& address : sender_addresses(input)) {
                auto identity = ses ? ses->authorizing_identity(region, address)
                                    : address.substr(address.rfind('@') + 1);
                // Senders under one identity would otherwise repeat the same rows.
                if (std::find(identities.begin(), identities.end(), identity) == identities.end())
                    identities.push_back(std::move(identity));
            }
            return sending_targets(operation, region, account, identities, input);
        };
        if (v2_request(request)) {
            auto decoded = v2_input(request);
            return decide(decoded.operation, std::move(decoded.input));
        }
        auto decoded = query_input(query_pairs(request));
        // A query request without an action names nothing to decide, so no targets come back.
        if (!decoded.action) return std::nullopt;
        return decide(*decoded.action, std::move(decoded.input));
    };
}

}  // namespace quoravin::routes::ses::actions
