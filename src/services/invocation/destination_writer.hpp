// DestinationWriter: how DynamoDB's Kinesis streaming destinations put records into a stream of
// the Kinesis service. Implemented by the Kinesis service (services/kinesis/kinesis.hpp) and
// handed to DynamoDB at assembly, from the start; it is called from delivery tasks beside
// requests, so implementations are safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::invocation {

class DestinationWriter {
  public:
    virtual ~DestinationWriter() = default;

    // The stream's identity (its generation); "ResourceNotFoundException" "Stream does not
    // exist" when no stream has exactly that ARN.
    virtual std::uint64_t lookup(std::string_view stream_arn) const = 0;
    // Appends one record to the stream of that ARN and identity. Throws AwsError:
    // "InvalidArgumentException" "Record exceeds local 1 MiB limit", "ResourceNotFoundException"
    // "Stream does not exist" (none, or another generation),
    // "ProvisionedThroughputExceededException" "Local stream buffer is full". A failed append
    // stores nothing.
    virtual void append(std::string_view stream_arn, std::uint64_t identity, std::string data,
                        std::string partition_key) = 0;
};

}  // namespace quoravin::services::invocation
