/*
 * Looks an IAM action up in a constant table and runs its handler, which reads the query
 * parameters, calls the shared standalone component and turns the result into XML nodes. Handlers
 * have one common signature so the table can hold them, and several only pass the needed arguments
 * on to a helper. Refusals leave as thrown AwsError values, so a handler that returns has
 * succeeded. The role-template and Organizations handlers end in a throw on every path, after
 * whatever parameter checks they make. No request state is kept here; what persists lies behind
 * iam.standalone().
 */
#include "routes/iam/standalone/standalone.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "models/aws/arn.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/components.hpp"
#include "services/iam/paging.hpp"
#include "services/iam/standalone/account.hpp"
#include "services/iam/standalone/component.hpp"

namespace quoravin::routes::iam::standalone {

namespace {

using namespace services::iam::standalone;

// The numeric zone writes UTC as an offset, as in 2026-03-14T15:09:26.250+00:00, where the other
// common RFC 3339 form would end in Z.
std::string time_text(Instant instant) {
    return models::date_time::rfc3339(instant, models::date_time::Zone::Numeric);
}

// Reads the parameters in a fixed order and stops at the first one missing, so the order decides
// which error a caller sees. A request lacking both SessionDuration and Permissions is told about
// SessionDuration.
NewDelegation new_delegation(const QueryParams& params) {
    NewDelegation out;
    out.description = params.required("Description");
    out.notification = params.required("NotificationChannel");
    out.workflow = params.required("RequestorWorkflowId");
    const auto duration = params.integer("SessionDuration");
    // The integer reader gives an empty optional for an absent parameter, so absence has to be
    // turned into the error here before the value is dereferenced.
    if (!duration) throw AwsError::missing_parameter("SessionDuration");
    out.duration = *duration;
    // Names read from this structure are relative to it: the wire parameter
    // Permissions.PolicyTemplateArn is asked for as PolicyTemplateArn.
    const auto permissions = params.structure("Permissions");
    for (const auto& group : permissions.nested("Parameters")) {
        DelegationParameter parameter;
        parameter.name = group.required("Name");
        parameter.kind = group.required("Type");
        parameter.values = group.list("Values");
        out.permissions.parameters.push_back(std::move(parameter));
    }
    out.permissions.template_arn = permissions.required("PolicyTemplateArn");
    // An absent flag counts as false. The fields after it stay optional, so delegation_node can
    // later tell an unset value from an empty one.
    out.only_owner = params.boolean("OnlySendByOwner").value_or(false);
    out.owner_account = params.get("OwnerAccountId");
    out.redirect = params.get("RedirectUrl");
    out.message = params.get("RequestMessage");
    return out;
}

// Fetches the whole listing for this owner and caller first and cuts it to one page afterwards, so
// the component knows nothing of markers or page sizes.
Nodes delegation_list(IamComponents& iam, const QueryParams& params,
                      const std::optional<std::string>& caller_arn) {
    const auto owner = params.get("OwnerId");
    auto requests = iam.standalone().delegations(owner, caller_arn);
    // The filter text joins the two values the listing depends on. The colon stays even when one
    // is absent: no owner and caller X give ":X", while owner X and no caller give "X:", so the
    // two cases remain distinct.
    const auto query = page_query(params, owner.value_or("") + ":" + caller_arn.value_or(""));
    auto page = services::iam::paging::paginate(std::move(requests), "ListDelegationRequests",
                                                query.filter, query.marker, query.max_items);
    Nodes members;
    for (const auto& request : page.items) members.push_back(delegation_node("member", request));
    Nodes out;
    out.push_back(XmlNode::list("DelegationRequests", "member", std::move(members)));
    // The flag and the Marker element both come from next_marker, so they cannot disagree: a last
    // page says false and has no Marker.
    out.push_back(XmlNode::leaf("isTruncated", page.next_marker.has_value()));
    if (page.next_marker) out.push_back(XmlNode::leaf("Marker", std::move(*page.next_marker)));
    return out;
}

// Proves that the request exists and belongs to the account in the ARN, then gives a fixed reply
// with empty content. The look-up comes before the Locale check, so an unknown request is reported
// ahead of a bad locale.
Nodes human_readable_summary(IamComponents& iam, const QueryParams& params,
                             const std::optional<std::string>& caller_arn) {
    const auto entity = params.required("EntityArn");
    constexpr std::string_view prefix = "delegation-request/";
    validate_arn(entity, prefix);
    // Takes what follows the prefix: an ARN ending in delegation-request/abc gives abc. This
    // relies on validate_arn having refused an ARN without the prefix, since find would then
    // return npos, and npos plus the 19 characters of the prefix wraps to 18, cutting at an
    // unrelated place.
    const auto id = entity.substr(entity.find(prefix) + prefix.size());
    const auto request = iam.standalone().delegation(id, caller_arn);
    // The id alone finds the request, so the account in the ARN is compared separately. A real id
    // under another account number is answered as nonexistent.
    if (models::aws::arn_field(entity, models::aws::ArnField::account) != request.requestor) {
        throw AwsError("NoSuchEntity", "Delegation request does not exist in that account", 404);
    }
    const auto locale = params.get("Locale").value_or("en");
    // Checked after the default is applied; "en" just meets the lower bound of 2, and a single
    // letter is refused.
    validate_text(locale, 2, 12);
    return {XmlNode::leaf("SummaryContent", std::string()), XmlNode::leaf("Locale", locale),
            XmlNode::leaf("SummaryState", std::string("NOT_SUPPORTED"))};
}

// Returns Nodes in its signature only so that handlers can return the call; control leaves by a
// throw. The checks run in the order ARN, version, number of replacement values, and a request
// that passes them all gets NoSuchEntity. The version's parameter name differs between the two
// actions that share this, so it is passed in.
Nodes role_template(const QueryParams& params, std::string_view version_parameter) {
    validate_arn(params.required("TemplateArn"), "role-template/");
    // The number itself is discarded; reading it serves to find malformed text, whose error is
    // replaced by this action's own InvalidInput. An absent version passes.
    try {
        (void)params.integer(version_parameter);
    } catch (const AwsError&) {
        throw AwsError("InvalidInput", "Template version must be an integer", 400);
    }
    // Counts numbered entries, not parameters: 30 entries with a key and a value each pass, and
    // the 31st is refused.
    if (params.nested("ReplacementValues.entry").size() > 30) {
        throw AwsError("InvalidInput", "At most 30 replacement values", 400);
    }
    throw AwsError("NoSuchEntity", "Role template is not in the local template catalog", 404);
}

// Builds the error without throwing it, so both report functions end in a visible throw and need
// no return value after it.
AwsError management_account_required() {
    return AwsError("AccessDenied",
                    "Organizations reports require an Organizations management account", 403);
}

Nodes generate_organizations_report(const QueryParams& params) {
    // Static, so each pattern is compiled once, on the first call. A const RE2 can be matched from
    // several threads at once.
    static const re2::RE2 entity_path("o-[0-9a-z]{10,32}/r-[0-9a-z]{4,32}[0-9a-z/-]*");
    static const re2::RE2 policy_id("p-[0-9a-zA-Z_]{8,128}");
    const auto path = params.required("EntityPath");
    // The lower bound equals the shortest text the pattern accepts: 2 + 10 for the o- part, 1 for
    // the slash and 2 + 4 for the r- part make 19. The upper bound does real work, because the
    // pattern's tail can repeat without limit.
    if (path.size() < 19 || path.size() > 427 || !re2::RE2::FullMatch(path, entity_path)) {
        throw AwsError("InvalidInput", "Invalid EntityPath", 400);
    }
    // The policy is optional and checked only when given. "p-short" fails with 5 characters after
    // the prefix, while "p-FullAccess" passes with 10.
    if (const auto policy = params.get("OrganizationsPolicyId");
        policy && !re2::RE2::FullMatch(*policy, policy_id)) {
        throw AwsError("InvalidInput", "Invalid OrganizationsPolicyId", 400);
    }
    throw management_account_required();
}

// Checks the parameters before refusing, so a malformed request gets its own error rather than
// AccessDenied. MaxItems is read for its parse error alone and its value is dropped.
Nodes get_organizations_report(const QueryParams& params) {
    if (params.required("JobId").size() != 36) {
        throw AwsError("InvalidInput", "JobId must contain 36 characters", 400);
    }
    (void)params.integer("MaxItems");
    constexpr std::array<std::string_view, 4> sort_keys = {
        "SERVICE_NAMESPACE_ASCENDING", "SERVICE_NAMESPACE_DESCENDING",
        "LAST_AUTHENTICATED_TIME_ASCENDING", "LAST_AUTHENTICATED_TIME_DESCENDING"};
    // The comparison is exact, including case; an absent key is accepted.
    if (const auto key = params.get("SortKey");
        key && std::find(sort_keys.begin(), sort_keys.end(), *key) == sort_keys.end()) {
        throw AwsError("InvalidInput", "Invalid SortKey", 400);
    }
    throw management_account_required();
}

}  // namespace

// Used for both the single request and the list members, which differ only in the element name
// passed in, so a change here alters both replies.
XmlNode delegation_node(std::string element, const DelegationRequest& request) {
    XmlNode out(std::move(element));
    const auto& input = request.input;
    // These elements are written for every request. The order of the calls is the order in the
    // reply, and the route test compares the full text.
    out.add_text("DelegationRequestId", request.id)
        .add_text("Description", input.description)
        .add_text("SessionDuration", std::to_string(input.duration))
        .add_text("RequestorId", request.requestor)
        .add_text("OnlySendByOwner", std::string(input.only_owner ? "true" : "false"))
        .add_text("State", request.state)
        .add_text("CreateDate", time_text(request.created))
        .add_text("UpdatedTime", time_text(request.updated))
        .add_text("ExpirationTime", time_text(request.expires))
        .add_text("PermissionPolicy", request.policy);
    // Pointers let one loop handle fields from two structs without copying them; they point into
    // `request`, which outlives the loop. The row order fixes the element order.
    const std::pair<const char*, const std::optional<std::string>*> optional[] = {
        {"OwnerId", &request.owner},
        {"ApproverId", &request.approver},
        {"OwnerAccountId", &input.owner_account},
        {"Notes", &request.notes},
        {"RejectionReason", &request.rejection},
        {"RedirectUrl", &input.redirect},
        {"RequestMessage", &input.message}};
    for (const auto& [name, value] : optional) {
        // One dereference reaches the optional, two reach its string. An unset field leaves no
        // element, while a field set to empty text still writes one.
        if (*value) out.add_text(name, **value);
    }
    // With no parameters the list is still written, as an empty Parameters element.
    Nodes parameters;
    for (const auto& parameter : input.permissions.parameters) {
        Nodes values;
        for (const auto& value : parameter.values) values.push_back(XmlNode::leaf("member", value));
        parameters.push_back(XmlNode("member")
                                 .text("Name", parameter.name)
                                 .text("Type", parameter.kind)
                                 .child(XmlNode::list("Values", "member", std::move(values))));
    }
    out.add_child(XmlNode("Permissions")
                      .text("PolicyTemplateArn", input.permissions.template_arn)
                      .child(XmlNode::list("Parameters", "member", std::move(parameters))));
    return out;
}

// Gathers and checks the whole batch before the single merge call, so a refused entry means that
// none of the request's entries reach the store.
Outcome put_properties(IamComponents& iam, const QueryParams& params) {
    Properties properties;
    for (const auto& group : params.nested("Properties.entry")) {
        auto key = group.required("key");
        auto value = group.required("value");
        // emplace reports false when the key is already there, so a repeated key is refused
        // instead of the first or last value silently winning. A repeated entry without a value
        // fails earlier, at the required read.
        if (!properties.emplace(std::move(key), std::move(value)).second) {
            throw AwsError("InvalidInput", "Duplicate property key", 400);
        }
    }
    validate_properties(properties);
    iam.standalone().merge_account_properties(properties);
    // An empty node list is a success with nothing to show; it differs from an empty Outcome,
    // which means that no action matched.
    return Nodes{};
}

namespace {

Nodes create_delegation(IamComponents& iam, std::string_view, const QueryParams& params,
                        const Caller&) {
    const auto request = iam.standalone().create_delegation(new_delegation(params));
    // The link is a path without a host, carrying the new id as its query value: id abc gives
    // /resources/iam?delegation=abc.
    return Nodes{XmlNode::leaf("DelegationRequestId", request.id),
                 XmlNode::leaf("ConsoleDeepLink", "/resources/iam?delegation=" + request.id)};
}

Nodes get_delegation(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller& caller) {
    const auto request =
        iam.standalone().delegation(params.required("DelegationRequestId"), caller.arn);
    Nodes out{delegation_node("DelegationRequest", request)};
    // The look-up above comes first, so a malformed flag is reported only for a request that was
    // found. The status is a constant, written when the flag is true and left out otherwise.
    if (params.boolean("DelegationPermissionCheck").value_or(false)) {
        out.push_back(XmlNode::leaf("PermissionCheckStatus", std::string("FAILED")));
    }
    return out;
}

Nodes list_delegations(IamComponents& iam, std::string_view, const QueryParams& params,
                       const Caller& caller) {
    return delegation_list(iam, params, caller.arn);
}

// Associate, Accept, Reject and UpdateDelegationRequest, and SendDelegationToken.
Nodes transition(IamComponents& iam, std::string_view action, const QueryParams& params,
                 const Caller& caller) {
    const auto id = params.required("DelegationRequestId");
    // The action name is handed on and tells the component which change is wanted, which is how
    // one handler serves five table rows.
    iam.standalone().transition_delegation(id, action, params.get("Notes"), caller.arn);
    return {};
}

Nodes summary(IamComponents& iam, std::string_view, const QueryParams& params,
              const Caller& caller) {
    return human_readable_summary(iam, params, caller.arn);
}

Nodes get_properties(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    Nodes entries;
    for (const auto& [key, value] : iam.standalone().account_properties()) {
        entries.push_back(XmlNode("entry").text("key", key).text("value", value));
    }
    return Nodes{XmlNode::list("Properties", "entry", std::move(entries))};
}

Nodes put_account_properties(IamComponents& iam, std::string_view, const QueryParams& params,
                             const Caller&) {
    // The dereference is valid because put_properties either throws or returns a filled Outcome.
    return *put_properties(iam, params);
}

Nodes acquire_role(IamComponents&, std::string_view, const QueryParams& params, const Caller&) {
    return role_template(params, "TemplateMinorVersion");
}

Nodes template_version(IamComponents&, std::string_view, const QueryParams& params, const Caller&) {
    return role_template(params, "MinorVersion");
}

// The Organizations features of the root: listing, and enabling or disabling root sessions and
// root credentials management.
Nodes organizations_feature(IamComponents&, std::string_view, const QueryParams&, const Caller&) {
    // Thrown before any parameter is looked at, so all five rows using this handler give the same
    // error whatever the request holds.
    throw AwsError("OrganizationNotFound",
                   "No organization is associated with this standalone account", 400);
}

Nodes generate_report(IamComponents&, std::string_view, const QueryParams& params, const Caller&) {
    return generate_organizations_report(params);
}

Nodes get_report(IamComponents&, std::string_view, const QueryParams& params, const Caller&) {
    return get_organizations_report(params);
}

Nodes enable_federation(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    return Nodes{XmlNode::leaf("IssuerIdentifier", iam.standalone().enable_outbound_federation())};
}

Nodes disable_federation(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    iam.standalone().disable_outbound_federation();
    return {};
}

Nodes federation_info(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    // Only the issuer comes from the component; the enabled flag is a constant.
    return Nodes{XmlNode::leaf("IssuerIdentifier", iam.standalone().outbound_federation_issuer()),
                 XmlNode::leaf("JwtVendingEnabled", std::string("true"))};
}

// Rows stand in alphabetical order, and the flag is true on exactly the Get and List actions. A
// new action needs a row here and a handler with the common signature.
constexpr auto table = models::operation_table::table<Operation>({
    {"AcceptDelegationRequest", false, transition},
    {"AcquireRole", false, acquire_role},
    {"AssociateDelegationRequest", false, transition},
    {"CreateDelegationRequest", false, create_delegation},
    {"DisableOrganizationsRootCredentialsManagement", false, organizations_feature},
    {"DisableOrganizationsRootSessions", false, organizations_feature},
    {"DisableOutboundWebIdentityFederation", false, disable_federation},
    {"EnableOrganizationsRootCredentialsManagement", false, organizations_feature},
    {"EnableOrganizationsRootSessions", false, organizations_feature},
    {"EnableOutboundWebIdentityFederation", false, enable_federation},
    {"GenerateOrganizationsAccessReport", false, generate_report},
    {"GetAccountProperties", true, get_properties},
    {"GetDelegationRequest", true, get_delegation},
    {"GetHumanReadableSummary", true, summary},
    {"GetOrganizationsAccessReport", true, get_report},
    {"GetOutboundWebIdentityFederationInfo", true, federation_info},
    {"GetRoleTemplateVersion", true, template_version},
    {"ListDelegationRequests", true, list_delegations},
    {"ListOrganizationsFeatures", true, organizations_feature},
    {"PutAccountProperties", false, put_account_properties},
    {"RejectDelegationRequest", false, transition},
    {"SendDelegationToken", false, transition},
    {"UpdateDelegationRequest", false, transition},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

Outcome route_with_identity(IamComponents& iam, std::string_view action, const QueryParams& params,
                            const std::optional<std::string>& caller_arn) {
    // The handlers here use nothing of the Caller but its ARN, so it is built from that and
    // `unverified`.
    return answer(table, iam, action, params, Caller{unverified, caller_arn});
}

}  // namespace quoravin::routes::iam::standalone
