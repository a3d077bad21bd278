#include "routes/ec2/compute.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "routes/ec2/action_table.hpp"
#include "routes/ec2/compute_xml.hpp"
#include "routes/ec2/operations.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/key_pairs.hpp"

namespace quoravin::routes::ec2::compute {
namespace {

using models::ec2::catalog::PageRequest;
using models::ec2::catalog::Selection;
using models::ec2::instance::Instance;
using models::xml::XmlNode;
using services::ec2::Ec2;
namespace key_pairs = services::ec2::key_pairs;
namespace ledger = services::ec2::ledger;

// One page of instances; its reservations in order of first appearance, each with the page's
// instances of it, so a reservation cut by the page shows on both pages.
std::vector<XmlNode> describe_instances(const Ec2& ec2, const call::Call& call) {
    const Selection wanted{call.list("InstanceId"), call.filters()};
    const auto read_page = [&](const PageRequest& request) {
        return ec2.ledger()->read(call.region, [&](const ledger::Ec2State& state) {
            return services::ec2::describe::page<Instance>(state, wanted, request);
        });
    };
    // The paging is read after the selection, whose own error goes first.
    const auto page = call::paged_after_selection(call, read_page);
    std::vector<std::string> order;
    std::vector<std::vector<Instance>> groups;
    for (const auto& stored : page.items) {
        const Instance& instance = *stored;
        const auto at = std::find(order.begin(), order.end(), instance.reservation_id);
        if (at == order.end()) {
            order.push_back(instance.reservation_id);
            groups.push_back({instance});
        } else {
            groups[static_cast<std::size_t>(at - order.begin())].push_back(instance);
        }
    }
    std::vector<XmlNode> reservations;
    for (std::size_t i = 0; i < order.size(); ++i) {
        reservations.push_back(compute_xml::reservation_node(order[i], ec2.account(), groups[i]));
    }
    std::vector<XmlNode> body;
    body.push_back(XmlNode::list("reservationSet", "item", std::move(reservations)));
    if (page.next_token) body.push_back(XmlNode::leaf("nextToken", *page.next_token));
    return body;
}

using TypeEntry = std::pair<std::string, models::ec2::instance::InstanceSize>;

std::vector<XmlNode> describe_instance_types(const Ec2& ec2, const call::Call& call) {
    const auto& table = ec2.instance_types();
    const auto names = call.list("InstanceType");
    for (const auto& name : names) (void)table.size(name);
    std::vector<TypeEntry> kept;
    for (const auto& entry : table.types()) {
        if (names.empty() || std::find(names.begin(), names.end(), entry.first) != names.end()) {
            kept.emplace_back(entry.first, entry.second);
        }
    }
    const auto page = call.page().slice(kept);
    return call::paged("instanceTypeSet", page, [](const TypeEntry& entry) {
        return compute_xml::instance_type_node(entry.first, entry.second);
    });
}

std::vector<XmlNode> describe_images(const Ec2& ec2, const call::Call& call) {
    const Selection wanted{call.list("ImageId"), call.filters()};
    const auto images = ec2.machine_images().describe(wanted, call.list("Owner"));
    const auto page = call.page().slice(images);
    return call::paged("imagesSet", page, [&](const models::ec2::catalog::MachineImage& image) {
        return compute_xml::image_node(image, ec2.account());
    });
}

std::vector<XmlNode> stop_instances(const Ec2& ec2, const call::Call& call) {
    return changes(ec2.machine_parts().instances().stop(call.region, call.list("InstanceId")));
}

std::vector<XmlNode> terminate_instances(const Ec2& ec2, const call::Call& call) {
    return changes(ec2.machine_parts().instances().terminate(call.region, call.list("InstanceId")));
}

std::vector<XmlNode> reboot_instances(const Ec2& ec2, const call::Call& call) {
    ec2.machine_parts().instances().reboot(call.region, call.list("InstanceId"));
    return call::done();
}

std::vector<XmlNode> describe_key_pairs(const Ec2& ec2, const call::Call& call) {
    key_pairs::KeyQuery query{call.list("KeyName"), call.list("KeyPairId"), call.filters()};
    const bool include_public_key = call.params.boolean("IncludePublicKey").value_or(false);
    return call::listed("keySet", ec2.key_pairs().describe(call.region, query),
                        [&](const models::ec2::keys::KeyPair& pair) {
                            return compute_xml::key_pair_node(pair, include_public_key);
                        });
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

constexpr auto handlers = models::operation_table::table<action_table::Row>({
    {"DescribeInstances", true, describe_instances},
    {"DescribeInstanceTypes", true, describe_instance_types},
    {"DescribeImages", true, describe_images},
    {"DescribeKeyPairs", true, describe_key_pairs},
    {"DeleteKeyPair", false, delete_key_pair},
    {"StopInstances", false, stop_instances},
    {"TerminateInstances", false, terminate_instances},
    {"RebootInstances", false, reboot_instances},
});

static_assert(operations::all_listed(handlers),
              "every compute action is in the EC2 operation list");

}  // namespace

std::vector<XmlNode> reservation_body(const models::ec2::instance::Reservation& reservation) {
    const XmlNode item = compute_xml::reservation_node(
        reservation.reservation_id, reservation.owner_id, reservation.instances);
    return item.child_nodes();
}

std::vector<XmlNode> changes(const std::vector<models::ec2::instance::StateChange>& changes) {
    return call::listed("instancesSet", changes, compute_xml::state_change_node);
}

call::Outcome route(const Ec2& ec2, std::string_view action, const call::Call& call) {
    return action_table::answer(handlers, ec2, action, call);
}

}  // namespace quoravin::routes::ec2::compute
