// Policy versions: Get/List/Create/DeletePolicyVersion and SetDefaultPolicyVersion.
#include <algorithm>

#include "models/date_time.hpp"
#include "routes/iam/policies/policies.hpp"
#include "services/iam/components.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/policies/policy_versions.hpp"

namespace quoravin::routes::iam::policies {

// The three leading elements are written for every version. Only get_version asks for the
// document, so the list and the reply to a creation carry the metadata alone.
XmlNode version_node(std::string element, const models::iam::PolicyVersion& version,
                     bool with_document) {
    XmlNode out(std::move(element));
    out.add_text("VersionId", version.id)
        .add_text("IsDefaultVersion", version.is_default)
        .add_text("CreateDate",
                  models::date_time::rfc3339(version.created, models::date_time::Zone::Numeric));
    // The document is JSON text and goes out percent-encoded, so a client has to decode it before
    // parsing.
    if (with_document) out.add_text("Document", percent_encoded(version.document));
    return out;
}

}  // namespace quoravin::routes::iam::policies

namespace quoravin::routes::iam::policies::versions {

namespace {

namespace stored = services::iam::policy_versions;

// Sorts the full set first and pages it afterwards. Paging before sorting would order each page by
// itself and could put an old version ahead of a newer one on the next page.
Nodes list_versions(IamComponents& iam, std::string_view action, const QueryParams& params,
                    const Caller&) {
    auto versions = iam.policies().policy_versions(params.required("PolicyArn"));
    // Newest first by number; "v10" comes before "v9".
    std::stable_sort(versions.begin(), versions.end(), [](const auto& left, const auto& right) {
        // Compares the parsed numbers, since as text "v9" would rank above "v10". The strict
        // comparison is what the sort requires, and versions with equal numbers keep their stored
        // order.
        return stored::version_number(left.id) > stored::version_number(right.id);
    });
    Nodes members;
    members.reserve(versions.size());
    for (const auto& version : versions) members.push_back(version_node("member", version, false));
    // Receives all the versions, not a page; list_nodes cuts the page from the request's
    // parameters.
    return list_nodes(action, params, "Versions", std::move(members));
}

Nodes get_version(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    // Read in its own statement ahead of VersionId, so the parameter reported as missing is
    // predictable: PolicyArn comes first when both are absent.
    const auto arn = params.required("PolicyArn");
    const auto id = params.required("VersionId");
    return Nodes{version_node("PolicyVersion", iam.policies().policy_version(arn, id), true)};
}

Nodes create_version(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller&) {
    const auto arn = params.required("PolicyArn");
    const auto document = params.required("PolicyDocument");
    // An absent SetAsDefault counts as false, so a new version does not become the default unless
    // the request says so.
    const bool set_default = params.boolean("SetAsDefault").value_or(false);
    // Renders the version the service returns, so IsDefaultVersion shows the stored outcome and
    // not just the flag that was sent.
    return Nodes{version_node(
        "PolicyVersion", iam.policies().create_policy_version(arn, document, set_default), false)};
}

// DeletePolicyVersion and SetDefaultPolicyVersion.
Nodes change_version(IamComponents& iam, std::string_view action, const QueryParams& params,
                     const Caller&) {
    const auto arn = params.required("PolicyArn");
    const auto id = params.required("VersionId");
    // The else branch takes any other action name as SetDefaultPolicyVersion. That holds because
    // the table sends just these two names here; a third row would need its own branch.
    if (action == "DeletePolicyVersion") {
        iam.policies().delete_policy_version(arn, id);
    } else {
        iam.policies().set_default_policy_version(arn, id);
    }
    return {};
}

// Deleting and setting the default share one handler, which tells them apart by the action name.
// The flag is true only for the two reading rows.
constexpr auto table = models::operation_table::table<Operation>({
    {"CreatePolicyVersion", false, create_version},
    {"DeletePolicyVersion", false, change_version},
    {"GetPolicyVersion", true, get_version},
    {"ListPolicyVersions", true, list_versions},
    {"SetDefaultPolicyVersion", false, change_version},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::policies::versions
