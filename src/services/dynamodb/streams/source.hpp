// DynamoDbStreamSource: the StreamSource of the DynamoDB service, over its stream logs. Built
// once at assembly around the shared components of the service and handed to the event source
// mappings; holds nothing else, so it is safe to share between threads.
#pragma once

#include <memory>

#include "models/dynamodb/streams.hpp"
#include "services/invocation/stream_source.hpp"

namespace quoravin::services::dynamodb {
class DynamoDbComponents;
}

namespace quoravin::services::dynamodb::streams::source {

class DynamoDbStreamSource final : public invocation::StreamSource {
  public:
    explicit DynamoDbStreamSource(std::shared_ptr<const DynamoDbComponents> service);

    std::vector<invocation::SourceShard> shards(std::string_view region,
                                                std::string_view stream_arn) override;
    invocation::SourceBatch read(std::string_view region, std::string_view stream_arn,
                                 std::string_view shard_id,
                                 const invocation::ShardPosition& position,
                                 std::size_t limit) override;

  private:
    std::shared_ptr<const DynamoDbComponents> service_;
};

invocation::SourceShard source_shard(const models::dynamodb::streams::ShardDescription& shard);

}  // namespace quoravin::services::dynamodb::streams::source
