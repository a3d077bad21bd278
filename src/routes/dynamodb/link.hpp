// One link of the DynamoDB route chain: the request layer of a group of operations. The endpoint
// offers every operation name to its links in order; the first link that owns the name answers.
// Links share the service object and hold no mutable state; shared by every request thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::services::dynamodb {
class DynamoDbComponents;
}

namespace quoravin::routes::dynamodb {

class Link {
  public:
    virtual ~Link() = default;

    // The success body of `operation` (the text after the target's first "."), or nothing when
    // this link does not own the name. Throws AwsError, which becomes the reply.
    virtual std::optional<nlohmann::json> route(std::string_view operation,
                                                const AwsRequest& request,
                                                const decode::DynamoInput& input) const = 0;
};

// The service object the links call, held the same way by each: the object itself, or
// "NotImplemented" for the operation while none is assembled.
class ServiceHandle {
  public:
    // A null service answers every operation that asks for it "NotImplemented".
    explicit ServiceHandle(std::shared_ptr<services::dynamodb::DynamoDbComponents> service);

    // The service object, or "NotImplemented" for `operation` while none is assembled.
    services::dynamodb::DynamoDbComponents& service(std::string_view operation) const;

  private:
    std::shared_ptr<services::dynamodb::DynamoDbComponents> service_;
};

// One row of a link's operation table: the handler gets the link, the operation's name, the
// request and its input.
template <class Endpoint>
using LinkOperation = models::operation_table::Operation<nlohmann::json (*)(
    const Endpoint& link, std::string_view operation, const AwsRequest& request,
    const decode::DynamoInput& input)>;

// The handler of an operation that decodes its whole input before it asks for the service: the
// decoded request goes with the request's region to `Method` of the component `Component` of the
// link's service object (`&DynamoDbComponents::items` …), and `Encode` writes what that answers
// (or throws the error it stands for).
template <auto Decode, auto Component, auto Method, auto Encode, class Endpoint>
nlohmann::json relay(const Endpoint& link, std::string_view operation, const AwsRequest& request,
                     const decode::DynamoInput& input) {
    auto decoded = Decode(input);
    return Encode(std::invoke(Method, std::invoke(Component, link.service(operation)),
                              request.region, std::move(decoded)));
}

// What `link` answers for `operation` from its table; nothing for a name the table does not list.
template <class Table, class Endpoint>
std::optional<nlohmann::json> answer(const Table& table, const Endpoint& link,
                                     std::string_view operation, const AwsRequest& request,
                                     const decode::DynamoInput& input) {
    const auto* row = table.find(operation);
    if (row == nullptr) return std::nullopt;
    return row->handler(link, operation, request, input);
}

// "NotImplemented" (501) "DynamoDB {operation} is not implemented yet": the answer to a name of
// either API whose link or service does not exist yet, given once its body has parsed.
AwsError not_implemented(std::string_view operation);

}  // namespace quoravin::routes::dynamodb
