// The MFA device actions: virtual devices (create, delete, list, tag) and their binding to
// users (enable, resynchronise, deactivate, list, get).
#include <nlohmann/json.hpp>

#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "routes/iam/principals/principals.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/components.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::routes::iam::account_mfa_certificates::mfa {

namespace {

using nlohmann::json;
using principals::field;
namespace devices = services::iam::mfa;

// GetMFADevice and ListMFADevices: UserName when given (even empty), else the verified caller.
std::string chosen_user(const QueryParams& params, const std::optional<std::string>& verified) {
    if (auto name = params.get("UserName")) return *name;
    if (verified) return *verified;
    throw AwsError("NoSuchEntity", "No verified IAM user is associated with the request", 404);
}

Nodes one(XmlNode node) {
    Nodes out;
    out.push_back(std::move(node));
    return out;
}

Nodes code_pair(IamComponents& iam, const QueryParams& params, bool resync) {
    const auto user = params.required("UserName");
    const auto serial = params.required("SerialNumber");
    const auto code1 = params.required("AuthenticationCode1");
    const auto code2 = params.required("AuthenticationCode2");
    iam.mfa().verify_mfa_pair(user, serial, code1, code2, resync);
    return {};
}

Outcome length_12(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const std::optional<std::string>& verified_user) {
    if (action == "GetMFADevice") {
        const auto user = chosen_user(params, verified_user);
        const auto record = iam.mfa().get_mfa_device(user, params.required("SerialNumber"));
        return Nodes{XmlNode::leaf("UserName", field(record, "user_name")),
                     XmlNode::leaf("SerialNumber", field(record, "serial")),
                     XmlNode::leaf("EnableDate", field(record, "enable_date"))};
    }
    if (action == "TagMFADevice") {
        const auto serial = params.required("SerialNumber");
        iam.mfa().tag_mfa(serial, parse_tags(params));
        return Nodes{};
    }
    return std::nullopt;
}

Outcome length_14(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const std::optional<std::string>& verified_user) {
    if (action == "ListMFADevices") {
        const auto user = chosen_user(params, verified_user);
        Nodes members;
        for (const auto& record : iam.mfa().mfa_devices(user)) {
            members.push_back(device_node("member", record));
        }
        return list_nodes(action, params, "MFADevices", std::move(members));
    }
    if (action == "UntagMFADevice") {
        const auto serial = params.required("SerialNumber");
        const auto keys = params.list("TagKeys");
        iam.mfa().validate_mfa_serial(serial);
        devices::validate_tag_keys(keys);
        iam.mfa().untag_mfa(serial, keys);
        return Nodes{};
    }
    return std::nullopt;
}

Outcome list_virtual(IamComponents& iam, std::string_view action, const QueryParams& params) {
    const auto status = params.get("AssignmentStatus").value_or("Any");
    Nodes members;
    for (const auto& record : iam.mfa().virtual_mfa_devices(status)) {
        members.push_back(virtual_node("member", iam, record));
    }
    return list_nodes(action, params, "VirtualMFADevices", std::move(members));
}

Outcome length_22(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (action == "CreateVirtualMFADevice") {
        const auto name = params.required("VirtualMFADeviceName");
        const auto path = params.get("Path").value_or("/");
        const auto created = iam.mfa().create_virtual_mfa(name, path, parse_tags(params));
        auto node = virtual_node("VirtualMFADevice", iam, created);
        node.add_text("Base32StringSeed", field(created, "base32_seed"));
        node.add_text("QRCodePNG", field(created, "qr_png"));
        return one(std::move(node));
    }
    if (action == "DeleteVirtualMFADevice") {
        iam.mfa().delete_virtual_mfa(params.required("SerialNumber"));
        return Nodes{};
    }
    return std::nullopt;
}

}  // namespace

XmlNode device_node(std::string name, const json& record) {
    return XmlNode(std::move(name))
        .text("UserName", field(record, "user_name"))
        .text("SerialNumber", field(record, "serial"))
        .text("EnableDate", field(record, "enable_date"));
}

XmlNode virtual_node(std::string name, IamComponents& iam, const json& record) {
    XmlNode out(std::move(name));
    out.add_text("SerialNumber", field(record, "serial"));
    out.add_child(tags_node(tags(record)));
    const auto enabled = record.is_object() ? record.find("enabled") : record.end();
    if (record.is_object() && enabled != record.end() && enabled->is_boolean() &&
        enabled->get<bool>()) {
        out.add_text("EnableDate", field(record, "enable_date"));
        const auto user = iam.principals().principal("user", field(record, "user_name"));
        out.add_child(principals::node("User", "user", user));
    }
    return out;
}

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params,
              const std::optional<std::string>& verified_user) {
    switch (action.size()) {
        case 12:
            return length_12(iam, action, params, verified_user);
        case 14:
            return length_14(iam, action, params, verified_user);
        case 15:
            if (action == "EnableMFADevice") return code_pair(iam, params, false);
            if (action == "ResyncMFADevice") return code_pair(iam, params, true);
            return std::nullopt;
        case 17:
            if (action != "ListMFADeviceTags") return std::nullopt;
            {
                const auto serial = params.required("SerialNumber");
                iam.mfa().validate_mfa_serial(serial);
                const auto held = iam.mfa().mfa_tags(serial);
                return tag_list(action, params, held);
            }
        case 19:
            if (action != "DeactivateMFADevice") return std::nullopt;
            {
                const auto user = params.required("UserName");
                iam.mfa().deactivate_mfa(user, params.required("SerialNumber"));
                return Nodes{};
            }
        case 21:
            if (action != "ListVirtualMFADevices") return std::nullopt;
            return list_virtual(iam, action, params);
        case 22:
            return length_22(iam, action, params);
        default:
            return std::nullopt;
    }
}

}  // namespace quoravin::routes::iam::account_mfa_certificates::mfa
