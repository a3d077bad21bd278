// The account actions: the alias, the summary, the authorization details and the STS global
// endpoint token version.
#include "services/iam/account/account.hpp"

#include <nlohmann/json.hpp>

#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "services/iam/account/component.hpp"
#include "services/iam/components.hpp"
#include "services/iam/paging.hpp"

namespace quoravin::routes::iam::account_mfa_certificates {

namespace {

using nlohmann::json;
namespace account_views = services::iam::account;

// Matches the whole name and its case, and knows nothing of depth, so a "Document" key nested in
// any object counts too.
bool encoded_document(std::string_view name) {
    return name == "Document" || name == "PolicyDocument" || name == "AssumeRolePolicyDocument";
}

// Writes one entry per summary value, in the order the component returns them.
Nodes summary_nodes(IamComponents& iam) {
    const auto entries = iam.account_settings().summary();
    Nodes members;
    for (const auto& [key, value] : entries) {
        members.push_back(XmlNode("entry").text("key", key).text("value", std::to_string(value)));
    }
    return {XmlNode::list("SummaryMap", "entry", std::move(members))};
}

// Filters are checked before any detail is built, so an unknown filter is refused whatever the
// marker says. The result is four lists followed by the truncation elements.
Nodes authorization_details(IamComponents& iam, const QueryParams& params) {
    const auto filters = params.list("Filter");
    account_views::validate_filters(filters);
    const auto query = page_query(params);
    // Only the page's details are built; the walk enters the listing at the marker's position.
    auto page = iam.account_settings().details_page(filters, "GetAccountAuthorizationDetails",
                                                    query.filter, query.marker, query.max_items);
    constexpr std::string_view lists[] = {"UserDetailList", "GroupDetailList", "RoleDetailList",
                                          "Policies"};
    Nodes out;
    // All four lists are written even when the page has nothing for them, so a client finds the
    // same elements on every page. Each pass keeps the page's order within its list.
    for (const auto list : lists) {
        Nodes members;
        for (const auto& [name, detail] : page.items) {
            if (name == list) members.push_back(json_node("member", detail));
        }
        out.push_back(XmlNode::list(std::string(list), "member", std::move(members)));
    }
    add_truncation(out, std::move(page.next_marker));
    return out;
}

// Clients send the version as "v1Token" or "v2Token"; plain 1 and 2 are read too.
std::int64_t token_version(const QueryParams& params) {
    constexpr std::string_view name = "GlobalEndpointTokenVersion";
    const auto value = params.get(name);
    if (!value) throw AwsError::missing_parameter(name);
    std::int64_t version = 0;
    if (*value == "v1Token") {
        version = 1;
    } else if (*value == "v2Token") {
        version = 2;
    } else {
        // The value is known to be present here, so the optional can be dereferenced. Text that is
        // not a number, such as "two", is refused by integer itself, while "+1" reads as 1.
        version = *params.integer(name);
    }
    // Catches numbers that parse but name no version: "3" ends here as InvalidInput, not as
    // InvalidParameterValue.
    if (version != 1 && version != 2) {
        throw AwsError("InvalidInput", "GlobalEndpointTokenVersion must be 1 or 2", 400);
    }
    return version;
}

}  // namespace

// Recurses through arrays and objects, with each child's name deciding how its text is written.
// For example, {"Document":"x-1","Other":"x-1"} gives x%2D1 under Document and x-1 under Other.
XmlNode json_node(std::string name, const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return XmlNode(std::move(name));
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // The name has to be tested before the next line moves it away. Only texts are
            // encoded: a document held as a JSON object would be written as child elements.
            auto content = encoded_document(name) ? percent_encoded(text) : text;
            return XmlNode::leaf(std::move(name), std::move(content));
        }
        case json::value_t::array: {
            XmlNode out(std::move(name));
            // Items lose the array's name, so texts in an array called "Document" are not encoded.
            for (const auto& item : value) out.add_child(json_node("member", item));
            return out;
        }
        case json::value_t::object: {
            XmlNode out(std::move(name));
            for (const auto& [key, item] : value.items()) out.add_child(json_node(key, item));
            return out;
        }
        case json::value_t::boolean:
            return XmlNode::leaf(std::move(name),
                                 std::string(value.get<bool>() ? "true" : "false"));
        default:
            // Numbers arrive here and are written as their JSON text, so 3600 becomes "3600".
            return XmlNode::leaf(std::move(name), value.dump());
    }
}

}  // namespace quoravin::routes::iam::account_mfa_certificates

namespace quoravin::routes::iam::account_mfa_certificates::account {

namespace {

namespace account_views = services::iam::account;

Nodes account_summary(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    return summary_nodes(iam);
}

Nodes create_alias(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto alias = params.required("AccountAlias");
    // Throws on a malformed alias before the store is touched.
    account_views::alias_valid(alias);
    iam.account_settings().create_account_alias(alias);
    return {};
}

Nodes delete_alias(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    iam.account_settings().delete_account_alias(params.required("AccountAlias"));
    return {};
}

// Gathers all aliases and leaves the page to list_nodes, which gets the action and the parameters
// for it. The authorization details differ: there the component builds only the page.
Nodes list_aliases(IamComponents& iam, std::string_view action, const QueryParams& params,
                   const Caller&) {
    Nodes members;
    const auto aliases = iam.account_settings().account_aliases();
    for (const auto& alias : aliases) members.push_back(XmlNode::leaf("member", alias));
    return list_nodes(action, params, "AccountAliases", std::move(members));
}

Nodes details(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return authorization_details(iam, params);
}

Nodes sts_preferences(IamComponents& iam, std::string_view, const QueryParams& params,
                      const Caller&) {
    // Read and checked before the store call, so a refused version leaves the stored one as it
    // was.
    const auto version = token_version(params);
    iam.account_settings().set_sts_token_version(version);
    return {};
}

// The flag is true for the three actions that only read and false for the three that change the
// account. All handlers share one signature, which is why several take parameters they leave
// unnamed.
constexpr auto table = models::operation_table::table<Operation>({
    {"CreateAccountAlias", false, create_alias},
    {"DeleteAccountAlias", false, delete_alias},
    {"GetAccountAuthorizationDetails", true, details},
    {"GetAccountSummary", true, account_summary},
    {"ListAccountAliases", true, list_aliases},
    {"SetSecurityTokenServicePreferences", false, sts_preferences},
});

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const Operation> operations() { return table.rows(); }

// None of the handlers here reads the caller, so no_caller is passed; an action that needed the
// verified user would need another parameter here.
Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    return answer(table, iam, action, params, no_caller);
}

}  // namespace quoravin::routes::iam::account_mfa_certificates::account
