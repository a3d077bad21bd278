/*
 * Runs each gateway operation as one callback passed to the ledger's update for the region, with
 * the checks ahead of the edit, so a throw leaves before anything is changed. Attach and detach
 * share a lookup that settles which missing record is reported, then test the attachment state.
 * The link is written on the gateway alone; whether a VPC is taken is answered from the editor's
 * index.
 */
#include "services/ec2/internet_gateways.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::internet_gateways {
namespace {

using ledger::Editor;

// The gateway, then the VPC: the order in which attach and detach report what is missing.
const InternetGateway& gateway_and_vpc(const Editor& editor, std::string_view gateway_id,
                                       std::string_view vpc_id) {
    const InternetGateway* gateway = editor.find<InternetGateway>(gateway_id);
    // With both IDs unknown, the caller hears only about the gateway, since this throw comes
    // before the VPC is looked up.
    if (gateway == nullptr) throw errors::gateway_not_found(gateway_id);
    if (editor.find<Vpc>(vpc_id) == nullptr) throw errors::vpc_not_found(vpc_id);
    return *gateway;
}

}  // namespace

InternetGateways::InternetGateways(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids)
    : ledger_(std::move(ledger)), ids_(std::move(ids)) {}

InternetGateway InternetGateways::create(const Region& region, std::vector<Tag> tags) const {
    InternetGateway gateway;
    // The ID is drawn before the update starts, so the callback only stores a finished record.
    // attached_vpc stays unset, which is what detached means.
    gateway.id = ids_->resource_id("igw");
    gateway.tags = std::move(tags);
    return ledger_->update(region, [&](Editor& editor) {
        editor.insert_new<InternetGateway>(gateway.id, gateway);
        // The callback's result becomes the return value of update, and so of create.
        return gateway;
    });
}

void InternetGateways::remove(const Region& region, std::string_view gateway_id) const {
    ledger_->update(region, [&](Editor& editor) {
        const InternetGateway* gateway = editor.find<InternetGateway>(gateway_id);
        if (gateway == nullptr) throw errors::gateway_not_found(gateway_id);
        // An attached gateway must be detached first; remove never clears the link itself.
        if (gateway->attached_vpc) throw errors::dependency("internetGateway", gateway_id);
        editor.erase<InternetGateway>(gateway_id);
    });
}

void InternetGateways::attach(const Region& region, std::string_view gateway_id,
                              std::string_view vpc_id) const {
    ledger_->update(region, [&](Editor& editor) {
        const InternetGateway& gateway = gateway_and_vpc(editor, gateway_id, vpc_id);
        // Attaching again to the same VPC is refused too, so a repeated call fails instead of
        // passing quietly.
        if (gateway.attached_vpc) {
            throw AwsError("Resource.AlreadyAssociated",
                           "resource " + std::string(gateway_id) +
                               " is already attached to network " + *gateway.attached_vpc,
                           400);
        }
        // The index holds gateways by the VPC they are attached to, so no scan is needed.
        const auto& attached =
            editor.indexes().by_vpc[static_cast<std::size_t>(ledger::Kind::internet_gateway)];
        const auto it = attached.find(std::string(vpc_id));
        // A VPC with no entry and one whose entry is empty both count as free.
        if (it != attached.end() && !it->second.empty()) {
            throw AwsError(
                "Resource.AlreadyAssociated",
                "Network " + std::string(vpc_id) + " already has an internet gateway attached",
                400);
        }
        editor.edit<InternetGateway>(gateway_id).attached_vpc = std::string(vpc_id);
    });
}

void InternetGateways::detach(const Region& region, std::string_view gateway_id,
                              std::string_view vpc_id) const {
    ledger_->update(region, [&](Editor& editor) {
        const InternetGateway& gateway = gateway_and_vpc(editor, gateway_id, vpc_id);
        // The unset test must come first, because the comparison dereferences the optional.
        if (!gateway.attached_vpc || *gateway.attached_vpc != vpc_id) {
            throw AwsError("Gateway.NotAttached",
                           "resource " + std::string(gateway_id) + " is not attached to network " +
                               std::string(vpc_id),
                           400);
        }
        editor.edit<InternetGateway>(gateway_id).attached_vpc.reset();
    });
}

}  // namespace quoravin::services::ec2::internet_gateways
