// Ec2Endpoint: the request layer of the EC2 query API. It reads the request's parameters and
// Action, asks the action routers in a fixed order which one owns the action and encodes the
// outcome as an EC2 reply. Built once by the assembly around the shared Ec2; holds no
// per-request state, so any number of requests may run at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/ec2/call.hpp"
#include "routes/protocol/reply.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2 {

class Ec2Endpoint final : public models::endpoint::Endpoint {
  public:
    // `domain` is the service domain of the EC2 host names replies write.
    explicit Ec2Endpoint(std::shared_ptr<const services::ec2::Ec2> ec2,
                         std::string domain = std::string(call::default_domain));

    // Never throws: a refusal is an EC2 error reply, and any other failure "InternalFailure"
    // (500) naming the step that failed.
    AwsResponse respond(AwsRequest request) const override;

  private:
    std::shared_ptr<const services::ec2::Ec2> ec2_;
    std::string domain_;
    protocol::reply::Ec2Reply reply_;
};

}  // namespace quoravin::routes::ec2
