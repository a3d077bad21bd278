// DynamoDbComponents: what the parts of the DynamoDB service share: the account, the regions, the
// identifier source, the clock, the background runner and the limits; the table catalog, the
// backup vault, the journals of deleted tables, the footprint of all tables, the stream registry,
// the carrier of replicated writes, the registry of legacy global tables and the expiry index;
// the collaborators the assembly sets once (Kinesis destinations, S3 objects); and one component
// per concern (tables, table settings, items, statements, streams, replicas, backups, jobs). The
// service (`DynamoDb`, dynamodb.hpp) owns it and everything it names; code that serves or reads
// DynamoDB takes it instead of the service and includes the headers of the components it calls.
// Safe to use from any thread once the service is assembled: its collaborators are fixed by then
// and the state they hold guards itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/acting.hpp"
#include "services/dynamodb/types.hpp"

namespace quoravin::services::invocation {
class ObjectReader;
class ObjectWriter;
}  // namespace quoravin::services::invocation

namespace quoravin::services::dynamodb {

class Tables;
class TableSettings;
class Items;
class Statements;
class Streaming;
class Replicas;
class Backups;
class Jobs;

// What the assembly builds the service from.
struct DynamoDbParts {
    std::string account;
    std::vector<Region> regions;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
    std::shared_ptr<background::Background> background;
    DynamoDbLimits limits;
    // Seals shard iterators; drawn from the operating system when not given (tests give one).
    std::optional<std::string> iterator_key = std::nullopt;
};

// The S3 objects that exports write and imports read, with S3's own authority.
struct DynamoDbObjects {
    std::shared_ptr<const invocation::ObjectReader> reader;
    std::shared_ptr<const invocation::ObjectWriter> writer;
};

// Where the records of Kinesis streaming destinations go: `writer` takes them, the back-offs of
// their delivery wait on `pace`, and a delivery task that emptied its queue waits `linger` for
// more before it ends.
struct DynamoDbDestinations {
    std::shared_ptr<invocation::DestinationWriter> writer;
    std::shared_ptr<const loops::Pace> pace;
    std::chrono::milliseconds linger{0};
};

// Whether the caller of the request may have DynamoDB act as `site` says (e.g. "s3:PutObject")
// on `resource` (an S3 ARN), the bucket's own policy joining; asked during the request only. An
// empty check allows everything.
using CallerRights =
    std::function<bool(const models::iam::acting::Site& site, std::string_view resource)>;

class DynamoDbComponents {
  public:
    DynamoDbComponents(const DynamoDbComponents&) = delete;
    DynamoDbComponents& operator=(const DynamoDbComponents&) = delete;

    const std::string& account() const { return parts_.account; }
    const std::vector<Region>& regions() const { return parts_.regions; }
    const DynamoDbLimits& limits() const { return parts_.limits; }
    const std::shared_ptr<const ids::IdSource>& ids() const { return parts_.ids; }
    const std::shared_ptr<const clock::Clock>& clock() const { return parts_.clock; }
    const std::shared_ptr<background::Background>& background() const { return parts_.background; }

    // The state the components read and change; each part guards itself.
    const std::shared_ptr<catalog::Catalog>& catalog() const { return catalog_; }
    const std::shared_ptr<vault::Vault>& vault() const { return vault_; }
    const std::shared_ptr<pitr::DeletedJournals>& deleted_journals() const { return deleted_; }
    // The bytes all tables hold, against `limits().max_bytes`.
    const std::shared_ptr<footprint::Footprint>& footprint() const { return footprint_; }
    const std::shared_ptr<streams::Streams>& streams() const { return streams_; }
    // The carrier of replicated writes that every replica link of this service shares.
    const std::shared_ptr<replicas::replication::Replication>& replication() const {
        return replication_;
    }
    // The replica groups of global tables of version 2017.11.29, by name.
    const std::shared_ptr<replicas::legacy::GlobalTables>& global_tables() const {
        return global_tables_;
    }
    const std::shared_ptr<expiry::Expiry>& expiry() const { return expiry_; }
    // Set once at assembly; empty until then.
    const DynamoDbDestinations& destinations() const { return destinations_; }
    const DynamoDbObjects& objects() const { return objects_; }

    // The components, one per concern. Each lives as long as the service; their state is the
    // parts above, so a component reached through a const reference is the same object.
    Tables& tables() const { return *components_.tables; }
    TableSettings& settings() const { return *components_.settings; }
    Items& items() const { return *components_.items; }
    Statements& statements() const { return *components_.statements; }
    Streaming& streaming() const { return *components_.streaming; }
    Replicas& replicas() const { return *components_.replicas; }
    Backups& backups() const { return *components_.backups; }
    Jobs& jobs() const { return *components_.jobs; }

  protected:
    // The components the owner made, which live as long as it does.
    struct Components {
        Tables* tables = nullptr;
        TableSettings* settings = nullptr;
        Items* items = nullptr;
        Statements* statements = nullptr;
        Streaming* streaming = nullptr;
        Replicas* replicas = nullptr;
        Backups* backups = nullptr;
        Jobs* jobs = nullptr;
    };

    explicit DynamoDbComponents(DynamoDbParts parts) : parts_(std::move(parts)) {}
    ~DynamoDbComponents() = default;

    const DynamoDbParts parts_;
    Components components_;
    std::shared_ptr<catalog::Catalog> catalog_;
    std::shared_ptr<vault::Vault> vault_;
    std::shared_ptr<pitr::DeletedJournals> deleted_;
    std::shared_ptr<footprint::Footprint> footprint_;
    std::shared_ptr<streams::Streams> streams_;
    std::shared_ptr<replicas::replication::Replication> replication_;
    std::shared_ptr<replicas::legacy::GlobalTables> global_tables_;
    std::shared_ptr<expiry::Expiry> expiry_;
    DynamoDbDestinations destinations_;
    DynamoDbObjects objects_;
};

}  // namespace quoravin::services::dynamodb
