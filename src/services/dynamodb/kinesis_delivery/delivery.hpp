// DestinationHandle: a table's Kinesis streaming destination. The table's state holds one handle;
// its commit offers every change to it under the table's lock (built by `prepare` before the
// table changes, queued by `record` after), and one drain task per handle at a time appends the
// queued records, in order, through the DestinationWriter, outside every lock. Copies share one
// `Inner`, which the drain and settle tasks keep alive; its mutex is taken after the table's
// lock, never before. The queued records' bytes count against the service's footprint until
// they are delivered or the handle goes. Safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/dynamodb/settings.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/value.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "models/dynamodb/change.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/invocation/destination_writer.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::dynamodb::kinesis::delivery {

// The most record bytes a destination queues; capture stops rather than go past it.
inline constexpr std::uint64_t max_queued_bytes = 16'777'216;

struct Pending {
    std::string data;
    std::string partition_key;
};

struct State {
    std::string stream_arn;
    std::optional<std::string> status_description;
    Precision precision = Precision::MILLISECOND;
    DestinationStatus status = DestinationStatus::ENABLING;
    std::deque<Pending> queue;
    std::uint64_t queued_bytes = 0;
    std::uint64_t sequence = 0;
    bool running = false;
    bool retired = false;
};

// What the delivery of one destination needs besides its state.
struct Collaborators {
    std::shared_ptr<services::invocation::DestinationWriter> writer;
    clock::ClockHandle clock;
    std::shared_ptr<background::Background> background;
    // The back-offs between attempts wait on it.
    loops::PaceHandle pace;
    // How long a drain that emptied the queue waits for more before it ends: under a steady
    // stream of writes one task then carries them all, instead of one task (and one thread
    // wake-up) per write. Zero ends at once.
    std::chrono::milliseconds linger{0};
    // Where the queued records' bytes are held (counted but not bounded without one).
    std::shared_ptr<footprint::Footprint> footprint = nullptr;
};

struct Inner {
    models::dynamodb::table::TableDescription table;
    std::string id;
    Collaborators with;
    std::uint64_t identity = 0;
    std::mutex mutex;
    State state;
    // `state.queued_bytes` of the footprint, taken past the bound (the table committed the
    // change already); guarded by `mutex`.
    footprint::Charge charge;
};

// A record built before the table changes: the record's text around the two members that are
// only known once it is numbered (its time and its eventID), and its partition key.
struct Prepared {
    std::string head;
    std::string middle;
    std::string tail;
    std::string partition_key;
};

class DestinationHandle {
  public:
    DestinationHandle(const KinesisDestination& description, std::uint64_t identity,
                      models::dynamodb::table::TableDescription table, Collaborators with,
                      std::string id);

    KinesisDestination description() const;
    // Sets the status, and the precision when one is given; returns the new description.
    KinesisDestination transition(DestinationStatus status, std::optional<Precision> precision);
    // `to` when the status is still `from` and the handle is not retired; else nothing.
    void settle(DestinationStatus from, DestinationStatus to);
    // The table is being deleted: DISABLED, and nothing changes it any more.
    void retire();

    // The record of an effective change while the destination may still capture; nothing
    // otherwise. Reads the handle's state, changes nothing.
    std::optional<Prepared> prepare(const models::dynamodb::Change& change) const;
    // Numbers the record and queues it (ACTIVE or UPDATING only), starting the drain task.
    void record(Prepared prepared);
    // Both, for a change committed already.
    void record(const models::dynamodb::Change& change);

  private:
    static void drain(std::shared_ptr<Inner> inner);

    std::shared_ptr<Inner> inner_;
};

// One value inside a record: DynamoDB JSON with every binary value base64-encoded twice, at any
// depth.
nlohmann::json attribute(const models::dynamodb::AttributeValue& value);

}  // namespace quoravin::services::dynamodb::kinesis::delivery
