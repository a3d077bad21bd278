// ServiceEndpoint: the base of a request layer over one service object whose calls all speak one
// wire protocol. It keeps the service (shared with the assembly) and answers `protocol` with
// `Speaks` for every request; the layer adds its `respond` and whatever else it decides. Keeps
// no state but the service; safe for concurrent requests.
#pragma once

#include <memory>
#include <utility>

#include "models/endpoint.hpp"

namespace quoravin::routes::protocol {

template <class Service, models::request::Protocol Speaks>
class ServiceEndpoint : public models::endpoint::Endpoint {
  public:
    explicit ServiceEndpoint(std::shared_ptr<Service> service) : service_(std::move(service)) {}

    models::request::Protocol protocol(const AwsRequest&) const override { return Speaks; }

  protected:
    std::shared_ptr<Service> service_;
};

}  // namespace quoravin::routes::protocol
