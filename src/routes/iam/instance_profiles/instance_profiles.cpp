// Instance profiles and their tags and role.
#include "routes/iam/instance_profiles/instance_profiles.hpp"

#include "models/tag.hpp"
#include "routes/iam/role_nodes.hpp"
#include "services/iam/components.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/instance_profiles/instance_profiles.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::routes::iam::instance_profiles {

namespace {

using nlohmann::json;

std::string text_of(const json& profile, const char* member) {
    if (!profile.is_object()) return {};
    const auto found = profile.find(member);
    return found != profile.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Nodes list_profiles(IamComponents& iam, std::string_view action, const QueryParams& params,
                    const Caller&) {
    Nodes members;
    for (const auto& profile : iam.instance_profiles().instance_profiles(params.get("PathPrefix").value_or("/"))) {
        members.push_back(profile_node(iam, "member", profile));
    }
    return list_nodes(action, params, "InstanceProfiles", std::move(members));
}

Nodes list_profile_tags(IamComponents& iam, std::string_view action, const QueryParams& params,
                        const Caller&) {
    return tag_list(action, params,
                    iam.instance_profiles().instance_profile_tags(
                        params.required("InstanceProfileName")));
}

Nodes get(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto profile =
        iam.instance_profiles().instance_profile(params.required("InstanceProfileName"));
    return Nodes{profile_node(iam, "InstanceProfile", profile)};
}

Nodes create(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("InstanceProfileName");
    const auto path = params.get("Path").value_or("/");
    const auto profile =
        iam.instance_profiles().create_instance_profile(name, path, parse_tags(params));
    return Nodes{profile_node(iam, "InstanceProfile", profile)};
}

Nodes remove(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    iam.instance_profiles().delete_instance_profile(params.required("InstanceProfileName"));
    return {};
}

Nodes tag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    auto tags = parse_tags(params);
    iam.instance_profiles().tag_instance_profile(params.required("InstanceProfileName"),
                                                 std::move(tags));
    return {};
}

Nodes untag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("InstanceProfileName");
    iam.instance_profiles().untag_instance_profile(name, params.list("TagKeys"));
    return {};
}

// AddRoleToInstanceProfile and RemoveRoleFromInstanceProfile.
Nodes change_role(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const Caller&) {
    const auto role = params.required("RoleName");
    const auto profile = params.required("InstanceProfileName");
    if (action == "AddRoleToInstanceProfile") {
        iam.instance_profiles().add_role_to_instance_profile(profile, role);
    } else {
        iam.instance_profiles().remove_role_from_instance_profile(profile, role);
    }
    return {};
}

constexpr auto table = models::operation_table::table<Operation>({
    {"AddRoleToInstanceProfile", false, change_role},
    {"CreateInstanceProfile", false, create},
    {"DeleteInstanceProfile", false, remove},
    {"GetInstanceProfile", true, get},
    {"ListInstanceProfileTags", true, list_profile_tags},
    {"ListInstanceProfiles", true, list_profiles},
    {"RemoveRoleFromInstanceProfile", false, change_role},
    {"TagInstanceProfile", false, tag},
    {"UntagInstanceProfile", false, untag},
});

}  // namespace

XmlNode profile_node(const IamComponents& iam, std::string element, const json& profile) {
    std::vector<models::tag::Tag> tags;
    try {
        tags = services::iam::instance_profiles::stored_tags(profile);
    } catch (const AwsError&) {
        throw AwsError("InternalFailure", "Invalid profile tags", 500);
    }
    const auto roles = profile.find("roles");
    if (roles == profile.end() || !roles->is_array()) {
        throw AwsError("InternalFailure", "Invalid profile roles", 500);
    }
    XmlNode role_list("Roles");
    for (const json& entry : *roles) {
        const std::string name = entry.is_string() ? entry.get<std::string>() : std::string();
        role_list.add_child(role_node("member", iam.roles().role(name)));
    }
    XmlNode out(std::move(element));
    out.add_text("Path", text_of(profile, "path"))
        .add_text("InstanceProfileName", text_of(profile, "name"))
        .add_text("InstanceProfileId", text_of(profile, "id"))
        .add_text("Arn", text_of(profile, "arn"))
        .add_text("CreateDate", text_of(profile, "created"));
    out.add_child(std::move(role_list));
    out.add_child(tags_node(tags));
    return out;
}

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::instance_profiles
