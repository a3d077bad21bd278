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
    // Reached only when the request has neither a UserName nor a verified user; a UserName alone
    // is enough without a verified caller.
    throw AwsError("NoSuchEntity", "No verified IAM user is associated with the request", 404);
}

// Moves the node in, where a braced list would copy it with its children.
Nodes one(XmlNode node) {
    Nodes out;
    out.push_back(std::move(node));
    return out;
}

// EnableMFADevice and ResyncMFADevice.
template <bool resync>
Nodes code_pair(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    // The parameters are read in separate statements, so when several are missing the error names
    // the first in this order.
    const auto user = params.required("UserName");
    const auto serial = params.required("SerialNumber");
    const auto code1 = params.required("AuthenticationCode1");
    const auto code2 = params.required("AuthenticationCode2");
    // The flag is the only difference between the two actions; the table picks it through the
    // template argument.
    iam.mfa().verify_mfa_pair(user, serial, code1, code2, resync);
    return {};
}

Nodes get_device(IamComponents& iam, std::string_view, const QueryParams& params,
                 const Caller& caller) {
    const auto user = chosen_user(params, caller.user);
    const auto record = iam.mfa().get_mfa_device(user, params.required("SerialNumber"));
    // Writes three elements at the top level, where device_node puts the same fields inside one
    // element.
    return Nodes{XmlNode::leaf("UserName", field(record, "user_name")),
                 XmlNode::leaf("SerialNumber", field(record, "serial")),
                 XmlNode::leaf("EnableDate", field(record, "enable_date"))};
}

Nodes tag_device(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    // Read before the call because C++ does not fix the order in which arguments are evaluated;
    // this way a missing serial is always reported ahead of bad tags.
    const auto serial = params.required("SerialNumber");
    iam.mfa().tag_mfa(serial, parse_tags(params));
    return {};
}

Nodes list_devices(IamComponents& iam, std::string_view action, const QueryParams& params,
                   const Caller& caller) {
    const auto user = chosen_user(params, caller.user);
    Nodes members;
    for (const auto& record : iam.mfa().mfa_devices(user)) {
        members.push_back(device_node("member", record));
    }
    return list_nodes(action, params, "MFADevices", std::move(members));
}

Nodes untag_device(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto serial = params.required("SerialNumber");
    const auto keys = params.list("TagKeys");
    // Serial, then keys, then removal: the order decides which error a request with several faults
    // gets, and nothing is removed until both checks have passed.
    iam.mfa().validate_mfa_serial(serial);
    devices::validate_tag_keys(keys);
    iam.mfa().untag_mfa(serial, keys);
    return {};
}

Nodes device_tags(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const Caller&) {
    const auto serial = params.required("SerialNumber");
    // A malformed serial is refused before the device's tags are looked up.
    iam.mfa().validate_mfa_serial(serial);
    const auto held = iam.mfa().mfa_tags(serial);
    return tag_list(action, params, held);
}

Nodes deactivate(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    // Taken in its own statement so that a missing UserName is reported before a missing
    // SerialNumber.
    const auto user = params.required("UserName");
    iam.mfa().deactivate_mfa(user, params.required("SerialNumber"));
    return {};
}

Nodes list_virtual(IamComponents& iam, std::string_view action, const QueryParams& params,
                   const Caller&) {
    // Without the parameter the listing covers every status; a value that was sent goes to the
    // component as it is.
    const auto status = params.get("AssignmentStatus").value_or("Any");
    Nodes members;
    for (const auto& record : iam.mfa().virtual_mfa_devices(status)) {
        // Each assigned device costs one read of its user, and a failure in that read fails the
        // whole listing.
        members.push_back(virtual_node("member", iam, record));
    }
    return list_nodes(action, params, "VirtualMFADevices", std::move(members));
}

Nodes create_virtual(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller&) {
    const auto name = params.required("VirtualMFADeviceName");
    const auto path = params.get("Path").value_or("/");
    // The tags are parsed before the device is created, so tags that do not parse leave no device
    // behind.
    const auto created = iam.mfa().create_virtual_mfa(name, path, parse_tags(params));
    auto node = virtual_node("VirtualMFADevice", iam, created);
    // The seed and its QR image are added here and not in virtual_node. ListVirtualMFADevices uses
    // that function too, so moving them there would show the secret of every device in each
    // listing.
    node.add_text("Base32StringSeed", field(created, "base32_seed"));
    node.add_text("QRCodePNG", field(created, "qr_png"));
    return one(std::move(node));
}

Nodes delete_virtual(IamComponents& iam, std::string_view, const QueryParams& params,
                     const Caller&) {
    iam.mfa().delete_virtual_mfa(params.required("SerialNumber"));
    return {};
}

// The flag is true for the four Get and List actions and false for those that change a device.
// Only get_device and list_devices read the caller.
constexpr auto table = models::operation_table::table<Operation>({
    {"CreateVirtualMFADevice", false, create_virtual},
    {"DeactivateMFADevice", false, deactivate},
    {"DeleteVirtualMFADevice", false, delete_virtual},
    {"EnableMFADevice", false, code_pair<false>},
    {"GetMFADevice", true, get_device},
    {"ListMFADeviceTags", true, device_tags},
    {"ListMFADevices", true, list_devices},
    {"ListVirtualMFADevices", true, list_virtual},
    {"ResyncMFADevice", false, code_pair<true>},
    {"TagMFADevice", false, tag_device},
    {"UntagMFADevice", false, untag_device},
});

}  // namespace

// The elements are written in this fixed order.
XmlNode device_node(std::string name, const json& record) {
    return XmlNode(std::move(name))
        .text("UserName", field(record, "user_name"))
        .text("SerialNumber", field(record, "serial"))
        .text("EnableDate", field(record, "enable_date"));
}

XmlNode virtual_node(std::string name, IamComponents& iam, const json& record) {
    XmlNode out(std::move(name));
    out.add_text("SerialNumber", field(record, "serial"));
    // Added whether or not the device is assigned.
    out.add_child(tags_node(tags(record)));
    const auto enabled = record.is_object() ? record.find("enabled") : record.end();
    // Checks the type before get<bool>, which throws on any other JSON type. A missing or
    // non-boolean "enabled" therefore counts as not assigned, and the device is written without
    // EnableDate and User.
    if (record.is_object() && enabled != record.end() && enabled->is_boolean() &&
        enabled->get<bool>()) {
        out.add_text("EnableDate", field(record, "enable_date"));
        // The user is read from the directory at the time of the call, so the element shows the
        // current principal and not a copy kept with the device.
        const auto user = iam.principals().principal("user", field(record, "user_name"));
        out.add_child(principals::node("User", "user", user));
    }
    return out;
}

// The span views the constexpr table above, which outlives every caller.
std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::account_mfa_certificates::mfa
