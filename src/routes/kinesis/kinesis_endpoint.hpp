// KinesisEndpoint: the Kinesis Data Streams request layer over JSON 1.1 ("x-amz-target"
// "Kinesis_20131202.<Operation>", a JSON object as body). It reads the members of one of the
// eight operations in their order, calls Kinesis and answers in the protocol's shape, with
// "x-amz-crc32" on every reply. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/endpoint.hpp"
#include "models/kinesis/stream.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/protocol/service_endpoint.hpp"

namespace quoravin::services::kinesis {
class Kinesis;
}

namespace quoravin::routes::kinesis {

// What the clients send before the operation's name.
inline constexpr std::string_view target_prefix = "Kinesis_20131202.";

class KinesisEndpoint final
    : public protocol::ServiceEndpoint<services::kinesis::Kinesis,
                                       models::request::Protocol::Json> {
  public:
    using ServiceEndpoint::ServiceEndpoint;

    AwsResponse respond(AwsRequest request) const override;
    // The text of one call's reply; throws AwsError.
    std::string route(const AwsRequest& request) const;

  private:
    protocol::reply::JsonReply reply_{"application/x-amz-json-1.1",
                                      protocol::reply::ErrorTypes("")};
};

// The member's text; absent or null is "InvalidArgumentException" "{name} is required".
std::string required(const dynamodb::decode::DynamoInput& input, std::string_view name);
// The stream description: the full one (with the shard), or the summary.
nlohmann::json description(const models::kinesis::Stream& stream, bool summary);
// The one shard.
nlohmann::json shard();

}  // namespace quoravin::routes::kinesis
