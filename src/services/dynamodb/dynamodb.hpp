// DynamoDb: the one DynamoDB service object, built once at assembly. It owns the parts that the
// tables need now (account, regions, identifiers, clock, the background runner, limits, the
// table catalog, the backup vault, the journals of deleted tables, the stream registry, the
// replication carrier and the expiry index) and one component per concern (tables, table
// settings, items, statements, streams, replicas, backups, jobs), which it hands out as
// DynamoDbComponents (components.hpp); every operation takes the request's region. Nothing is
// saved: tables, backups and jobs live in memory and end with the process, within the limits'
// bounds on bytes (all tables together) and tables (per region). Only the assembly and the code
// that builds a whole service (tests, benchmarks) include this header; the rest takes
// DynamoDbComponents. The builders run before it is shared; safe to share between threads.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "services/dynamodb/components.hpp"

namespace quoravin::services::partitions::link {
class RegionLink;
}

namespace quoravin::services::dynamodb {

class DynamoDb : public DynamoDbComponents {
  public:
    // Throws std::invalid_argument naming a missing collaborator.
    explicit DynamoDb(DynamoDbParts parts);
    ~DynamoDb();
    DynamoDb(const DynamoDb&) = delete;
    DynamoDb& operator=(const DynamoDb&) = delete;

    // Cross-region replication of global tables travels over `link`, where the operator's
    // partitions hold or drop it; a failed delivery is tried again after a pause on `pace` (with
    // no pace: with the next write to the same target). Set once at assembly, before any table
    // joins a group; until then every delivery starts at once in the background.
    DynamoDb& with_region_link(std::shared_ptr<partitions::link::RegionLink> link,
                               std::shared_ptr<const loops::Pace> pace = nullptr);
    // Kinesis streaming destinations: their records go to Kinesis through `writer`; the
    // back-offs of their delivery wait on `pace`, and a delivery task that emptied its queue
    // waits `linger` for more before it ends. Set once at assembly.
    DynamoDb& with_destinations(std::shared_ptr<invocation::DestinationWriter> writer,
                                std::shared_ptr<const loops::Pace> pace,
                                std::chrono::milliseconds linger = std::chrono::milliseconds(0));
    // The S3 objects that exports write and imports read. Set once at assembly.
    DynamoDb& with_objects(DynamoDbObjects objects);

  private:
    const std::unique_ptr<Tables> tables_;
    const std::unique_ptr<TableSettings> settings_;
    const std::unique_ptr<Items> items_;
    const std::unique_ptr<Statements> statements_;
    const std::unique_ptr<Streaming> streaming_;
    const std::unique_ptr<Replicas> replicas_;
    const std::unique_ptr<Backups> backups_;
    const std::unique_ptr<Jobs> jobs_;
};

}  // namespace quoravin::services::dynamodb
