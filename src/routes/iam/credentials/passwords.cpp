// The console-password actions: login profiles, the account password policy and the caller's
// own password change. Passwords go to the directory as given and are never echoed.
#include <nlohmann/json.hpp>

#include "routes/iam/credentials/credentials.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::routes::iam::credentials::passwords {

namespace {

using nlohmann::json;

constexpr const char* policy_flags[] = {"RequireSymbols",
                                        "RequireNumbers",
                                        "RequireUppercaseCharacters",
                                        "RequireLowercaseCharacters",
                                        "AllowUsersToChangePassword",
                                        "HardExpiry"};
constexpr const char* policy_numbers[] = {"MinimumPasswordLength", "MaxPasswordAge",
                                          "PasswordReusePrevention"};

// The stored policy as its element: booleans always, integers only above 0, in key order.
XmlNode policy_node(const json& policy) {
    XmlNode node("PasswordPolicy");
    if (!policy.is_object()) return node;
    for (const auto& [key, value] : policy.items()) {
        if (value.is_boolean()) {
            node.add_text(key, value.get<bool>());
        } else if (value.is_number_integer() && !value.is_number_unsigned() &&
                   value.get<std::int64_t>() > 0) {
            node.add_text(key, value.get<std::int64_t>());
        } else if (value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                   value.get<std::uint64_t>() > 0) {
            node.add_text(key, value.get<std::uint64_t>());
        }
    }
    return node;
}

Nodes get_profile(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return single(profile(iam.credentials().login_profile(params.required("UserName"))));
}

Nodes create_profile(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller&) {
    const auto user = params.required("UserName");
    const auto password = params.required("Password");
    const auto reset = params.boolean("PasswordResetRequired").value_or(false);
    return single(profile(iam.credentials().create_login_profile(user, password, reset)));
}

Nodes update_profile(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller&) {
    const auto user = params.required("UserName");
    const auto password = params.get("Password");
    const auto reset = params.boolean("PasswordResetRequired");
    iam.credentials().update_login_profile(user, password, reset);
    return {};
}

Nodes delete_profile(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller&) {
    iam.credentials().delete_login_profile(params.required("UserName"));
    return {};
}

Nodes change_password(IamComponents& iam, std::string_view, const QueryParams& params,
                      const Caller& caller) {
    if (!caller.user) {
        throw AwsError("InvalidUserType", "A verified IAM user is required", 400);
    }
    const auto old_password = params.required("OldPassword");
    const auto new_password = params.required("NewPassword");
    iam.credentials().change_password(*caller.user, old_password, new_password);
    return {};
}

Nodes get_policy(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    return single(policy_node(iam.credentials().password_policy()));
}

Nodes update_policy(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    auto fields = json::object();
    for (const char* name : policy_flags) {
        if (const auto value = params.boolean(name)) fields[name] = *value;
    }
    for (const char* name : policy_numbers) {
        if (const auto value = params.integer(name)) fields[name] = *value;
    }
    iam.credentials().update_password_policy(fields);
    return {};
}

Nodes delete_policy(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    iam.credentials().delete_password_policy();
    return {};
}

constexpr auto table = models::operation_table::table<Operation>({
    {"ChangePassword", false, change_password},
    {"CreateLoginProfile", false, create_profile},
    {"DeleteAccountPasswordPolicy", false, delete_policy},
    {"DeleteLoginProfile", false, delete_profile},
    {"GetAccountPasswordPolicy", true, get_policy},
    {"GetLoginProfile", true, get_profile},
    {"UpdateAccountPasswordPolicy", false, update_policy},
    {"UpdateLoginProfile", false, update_profile},
});

}  // namespace

XmlNode profile(const json& record) {
    const auto reset = record.find("password_reset_required");
    return XmlNode("LoginProfile")
        .text("UserName", field(record, "user_name"))
        .text("CreateDate", field(record, "created"))
        .text("PasswordResetRequired",
              reset != record.end() && reset->is_boolean() && reset->get<bool>());
}

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::credentials::passwords
