// JsonEndpoint: the base of a request layer whose calls all speak AWS JSON 1.1 (an operation
// named by "x-amz-target", a JSON object as body): a ServiceEndpoint with the one reply encoder
// of that protocol, which the layer's `respond` answers through. Keeps no state but the service;
// safe for concurrent requests.
#pragma once

#include "routes/protocol/reply.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::routes::protocol {

template <class Service>
class JsonEndpoint : public ServiceEndpoint<Service, models::request::Protocol::Json> {
  public:
    using ServiceEndpoint<Service, models::request::Protocol::Json>::ServiceEndpoint;

  protected:
    const reply::JsonReply reply_{"application/x-amz-json-1.1"};
};

}  // namespace quoravin::routes::protocol
