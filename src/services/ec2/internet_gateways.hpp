// InternetGateways: CreateInternetGateway, DeleteInternetGateway, AttachInternetGateway and
// DetachInternetGateway over the EC2 ledger. An attachment is the gateway's `attached_vpc`; each
// operation is one ledger change (all or nothing, with change events). Built with the shared
// ledger and ID source; safe from any thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "models/ec2/network.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::internet_gateways {

class InternetGateways {
  public:
    InternetGateways(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids);

    // CreateInternetGateway: a detached gateway with a new "igw-…" ID and the tags.
    InternetGateway create(const Region& region, std::vector<Tag> tags) const;
    // DeleteInternetGateway: "InvalidInternetGatewayID.NotFound", then "DependencyViolation"
    // while attached. Routes that name the gateway stay.
    void remove(const Region& region, std::string_view gateway_id) const;
    // AttachInternetGateway: the gateway, then the VPC must exist; "Resource.AlreadyAssociated"
    // when the gateway is attached anywhere, or the VPC has a gateway.
    void attach(const Region& region, std::string_view gateway_id, std::string_view vpc_id) const;
    // DetachInternetGateway: the gateway, then the VPC must exist; "Gateway.NotAttached" unless
    // the gateway is attached to exactly that VPC.
    void detach(const Region& region, std::string_view gateway_id, std::string_view vpc_id) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ec2::internet_gateways
