#include "routes/ec2/compute.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/operation_table.hpp"
#include "routes/ec2/compute_xml.hpp"
#include "routes/ec2/operations.hpp"
#include "services/ec2/key_pairs.hpp"

namespace quoravin::routes::ec2::compute {
namespace {

using models::xml::XmlNode;
using services::ec2::Ec2;
namespace key_pairs = services::ec2::key_pairs;

std::vector<XmlNode> describe_key_pairs(const Ec2& ec2, const call::Call& call) {
    key_pairs::KeyQuery query{call.list("KeyName"), call.list("KeyPairId"), call.filters()};
    const bool include_public_key = call.params.boolean("IncludePublicKey").value_or(false);
    std::vector<XmlNode> items;
    for (const auto& pair : ec2.key_pairs().describe(call.region, query)) {
        items.push_back(compute_xml::key_pair_node(pair, include_public_key));
    }
    std::vector<XmlNode> body;
    body.push_back(XmlNode::list("keySet", "item", std::move(items)));
    return body;
}

std::vector<XmlNode> delete_key_pair(const Ec2& ec2, const call::Call& call) {
    const auto name = call.get("KeyName");
    const auto id = call.get("KeyPairId");
    if (!name && !id) throw AwsError::missing_parameter("KeyName");
    const auto removed = ec2.ledger()->update(call.region, [&](services::ec2::ledger::Editor& e) {
        return key_pairs::delete_key_pair(e, name, id);
    });
    auto body = call::done();
    if (removed) body.push_back(XmlNode::leaf("keyPairId", *removed));
    return body;
}

using Handler = std::vector<XmlNode> (*)(const Ec2& ec2, const call::Call& call);
using Row = models::operation_table::Operation<Handler>;

constexpr auto handlers = models::operation_table::table<Row>({
    {"DescribeKeyPairs", true, describe_key_pairs},
    {"DeleteKeyPair", false, delete_key_pair},
});

static_assert(operations::all_listed(handlers),
              "every compute action is in the EC2 operation list");

}  // namespace

call::Outcome route(const Ec2& ec2, std::string_view action, const call::Call& call) {
    const auto* row = handlers.find(action);
    if (row == nullptr) return std::nullopt;
    return row->handler(ec2, call);
}

}  // namespace quoravin::routes::ec2::compute
