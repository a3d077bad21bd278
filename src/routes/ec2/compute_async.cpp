// The actions of the compute router that wait on the host: the key tool for now.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/ec2/keys.hpp"
#include "models/error.hpp"
#include "models/operation_table.hpp"
#include "routes/ec2/compute.hpp"
#include "routes/ec2/compute_xml.hpp"
#include "routes/ec2/operations.hpp"
#include "services/ec2/key_pairs.hpp"

namespace quoravin::routes::ec2::compute {
namespace {

using models::ec2::keys::KeyKind;
using models::xml::XmlNode;
using services::ec2::Ec2;

std::vector<XmlNode> create_key_pair(const Ec2& ec2, const call::Call& call) {
    const auto name = call.required("KeyName");
    const auto kind = KeyKind::parse(call.get("KeyType").value_or("rsa"));
    if (const auto format = call.get("KeyFormat"); format && *format != "pem") {
        throw AwsError::invalid_parameter("KeyFormat", *format + " is not supported; use pem");
    }
    auto created = ec2.key_pairs().create(call.region, name, kind, call.tags_for("key-pair"));
    const auto& pair = created.key_pair;
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("keyName", pair.key_name));
    body.push_back(XmlNode::leaf("keyFingerprint", pair.fingerprint));
    body.push_back(XmlNode::leaf("keyMaterial", std::move(created.key_material)));
    body.push_back(XmlNode::leaf("keyPairId", pair.key_pair_id));
    body.push_back(compute_xml::tag_set(pair.tags));
    return body;
}

std::vector<XmlNode> import_key_pair(const Ec2& ec2, const call::Call& call) {
    const auto name = call.required("KeyName");
    const auto material = call.required("PublicKeyMaterial");
    const auto pair =
        ec2.key_pairs().import(call.region, name, material, call.tags_for("key-pair"));
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("keyFingerprint", pair.fingerprint));
    body.push_back(XmlNode::leaf("keyName", pair.key_name));
    body.push_back(XmlNode::leaf("keyPairId", pair.key_pair_id));
    body.push_back(compute_xml::tag_set(pair.tags));
    return body;
}

using Handler = std::vector<XmlNode> (*)(const Ec2& ec2, const call::Call& call);
using Row = models::operation_table::Operation<Handler>;

constexpr auto waiting_handlers = models::operation_table::table<Row>({
    {"CreateKeyPair", false, create_key_pair},
    {"ImportKeyPair", false, import_key_pair},
});

static_assert(operations::all_listed(waiting_handlers),
              "every asynchronous compute action is in the EC2 operation list");

}  // namespace

call::Outcome route_async(const Ec2& ec2, std::string_view action, const call::Call& call) {
    const auto* row = waiting_handlers.find(action);
    if (row == nullptr) return std::nullopt;
    return row->handler(ec2, call);
}

}  // namespace quoravin::routes::ec2::compute
