/*
 * Turns table changes into JSON records and appends them to a Kinesis stream one at a time. A
 * change goes through prepare, which renders the costly parts without holding the mutex, then
 * through record, which numbers and queues it, and last through a background drain that calls the
 * writer. Copies of a handle and its drain task share one Inner, and its mutex guards the status,
 * sequence and queue. The status decides whether changes are captured, and a retired handle
 * captures nothing more.
 */
#include "services/dynamodb/kinesis_delivery/delivery.hpp"

#include <chrono>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/writer.hpp"
#include "services/dynamodb/kinesis_delivery/record_text.hpp"

namespace quoravin::services::dynamodb::kinesis::delivery {

namespace {

using nlohmann::json;
namespace value = models::dynamodb::value;

constexpr std::string_view overflow = "Local delivery queue exceeded 16 MiB; capture stopped";

// An update does not interrupt capture, whereas ENABLING and DISABLING capture nothing. Retirement
// overrides the status.
bool capturing(const State& state) {
    return !state.retired && (state.status == DestinationStatus::ACTIVE ||
                              state.status == DestinationStatus::UPDATING);
}

// Whether this handle can still come to capture: ENABLING turns ACTIVE by itself, the stopped
// states never do.
bool may_capture(const State& state) {
    return capturing(state) || (!state.retired && state.status == DestinationStatus::ENABLING);
}

// Cuts off what the unit cannot hold: 1,234,567 microseconds since the epoch give "1234567" or, in
// milliseconds, "1234".
std::string creation_time(clock::WallTime now, Precision precision) {
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    return std::to_string(precision == Precision::MICROSECOND
                              ? duration_cast<microseconds>(since).count()
                              : duration_cast<milliseconds>(since).count());
}

// Calls attribute for the values, which calls back here for a nested map, so maps are rendered to
// their full depth.
json image(const models::dynamodb::Item& item) {
    json out = json::object();
    for (const auto& [name, held] : item) out[name] = attribute(held);
    return out;
}

// An error of the writer as the destination's description reports it.
struct Failed {
    std::string code;
    std::string message;
};

// Codes that earn another attempt. Others, such as ResourceNotFoundException, end the delivery at
// the first failure.
bool retried(const std::string& code) {
    return code == "ProvisionedThroughputExceededException" || code == "InternalServerError";
}

}  // namespace

// Binary values are base64-encoded twice: the single byte "A" becomes "QQ==" and then "UVE9PQ==".
// Lists and maps recurse, so binaries nested in them get the same treatment; the remaining kinds
// use their usual JSON form.
json attribute(const models::dynamodb::AttributeValue& held) {
    return std::visit(
        [&](const auto& alternative) -> json {
            using Kind = std::decay_t<decltype(alternative)>;
            namespace base64 = models::base64;
            if constexpr (std::is_same_v<Kind, value::B>) {
                return json{{"B", base64::encode(base64::encode(alternative.value))}};
            } else if constexpr (std::is_same_v<Kind, value::BS>) {
                json set = json::array();
                for (const auto& bytes : alternative.value) {
                    set.push_back(base64::encode(base64::encode(bytes)));
                }
                return json{{"BS", std::move(set)}};
            } else if constexpr (std::is_same_v<Kind, value::L>) {
                json list = json::array();
                for (const auto& element : alternative.value) list.push_back(attribute(element));
                return json{{"L", std::move(list)}};
            } else if constexpr (std::is_same_v<Kind, value::M>) {
                return json{{"M", image(alternative.value)}};
            } else {
                return held.to_json();
            }
        },
        static_cast<const value::Variant&>(held));
}

DestinationHandle::DestinationHandle(const KinesisDestination& description, std::uint64_t identity,
                                     models::dynamodb::table::TableDescription table,
                                     Collaborators with, std::string id)
    : inner_(std::make_shared<Inner>()) {
    inner_->table = std::move(table);
    inner_->id = std::move(id);
    inner_->with = std::move(with);
    // Reads the footprint from the stored collaborators, because the parameter has just been moved
    // from.
    inner_->charge = footprint::Charge(inner_->with.footprint);
    inner_->identity = identity;
    auto& state = inner_->state;
    state.stream_arn = description.stream_arn;
    state.status_description = description.status_description;
    state.precision = description.precision;
    state.status = description.status;
}

// Copies the fields under one lock, so a status is not paired with the description of another
// moment.
KinesisDestination DestinationHandle::description() const {
    std::lock_guard lock(inner_->mutex);
    const auto& state = inner_->state;
    return {state.stream_arn, state.status_description, state.precision, state.status};
}

// Sets the status without checking the current one; change_kinesis does that first, under the
// table lock. The inner block releases the mutex before description takes it again.
KinesisDestination DestinationHandle::transition(DestinationStatus status,
                                                 std::optional<Precision> precision) {
    {
        std::lock_guard lock(inner_->mutex);
        inner_->state.status = status;
        if (precision) inner_->state.precision = *precision;
    }
    return description();
}

// Changes the status only if it is still the expected one. If a delivery fails during UPDATING,
// the status is ENABLE_FAILED by the time settle(UPDATING, ACTIVE) runs, and the failure stays
// visible.
void DestinationHandle::settle(DestinationStatus from, DestinationStatus to) {
    std::lock_guard lock(inner_->mutex);
    auto& state = inner_->state;
    if (!state.retired && state.status == from) state.status = to;
}

// Nothing here clears the flag again, so a late settle or a failing drain can no longer change the
// status. Records already queued may still be delivered.
void DestinationHandle::retire() {
    std::lock_guard lock(inner_->mutex);
    inner_->state.retired = true;
    inner_->state.status = DestinationStatus::DISABLED;
}

std::optional<Prepared> DestinationHandle::prepare(const models::dynamodb::Change& change) const {
    if (!change.effective()) return std::nullopt;
    // The precision changes only under the table's lock, which `record` still holds.
    Precision precision;
    {
        std::lock_guard lock(inner_->mutex);
        // A handle in ENABLING is let through because it may turn ACTIVE before the record is
        // queued; record checks again and drops the change if it has not.
        if (!may_capture(inner_->state)) return std::nullopt;
        precision = inner_->state.precision;
    }
    using record_text::Binary;
    const auto& table = inner_->table;
    const auto keys = change.key.item(table.key_schema);
    // A removal has no new item, so the old one supplies the size. No old item makes the event an
    // INSERT, no new item a REMOVE, and both together a MODIFY.
    const auto& shown = change.new_item ? change.new_item : change.old_item;
    const char* event = !change.old_item ? "INSERT" : !change.new_item ? "REMOVE" : "MODIFY";

    Prepared out;
    // The text is cut in three because two values are known only at queueing: the creation time
    // goes between head and middle, the sequence number between middle and tail.
    out.head = R"({"awsRegion":)";
    models::json::append_string(out.head, table.region.name());
    out.head += R"(,"dynamodb":{"ApproximateCreationDateTime":)";
    auto& middle = out.middle;
    // An estimate that saves regrowing the string; a longer text still fits.
    middle.reserve(112 + 2 * shown->bytes +
                   (change.old_item && change.new_item ? shown->bytes : 0));
    middle = R"(,"ApproximateCreationDateTimePrecision":")";
    middle += models::dynamodb::settings::name(precision);
    middle += R"(","Keys":)";
    record_text::append_item(middle, keys, Binary::twice);
    if (change.new_item) {
        middle += R"(,"NewImage":)";
        record_text::append_item(middle, change.new_item->item, Binary::twice);
    }
    if (change.old_item) {
        middle += R"(,"OldImage":)";
        record_text::append_item(middle, change.old_item->item, Binary::twice);
    }
    middle += R"(,"SizeBytes":)";
    middle += std::to_string(shown->bytes);
    middle += R"(},"eventID":")";
    middle += inner_->id;
    // Ends the middle part right where record adds the sequence number, giving an eventID of the
    // form id:7.
    middle += ':';
    out.tail = R"(","eventName":")";
    out.tail += event;
    out.tail += R"(","eventSource":"aws:dynamodb","recordFormat":"application/json","tableName":)";
    models::json::append_string(out.tail, table.name);
    out.tail += R"(,"userIdentity":)";
    // A change without an origin, or with one that has no identity, reports a null userIdentity.
    const auto identity =
        change.origin ? models::dynamodb::ttl::user_identity(*change.origin) : std::nullopt;
    if (identity) {
        out.tail += R"({"principalId":)";
        models::json::append_string(out.tail, identity->principal_id);
        out.tail += R"(,"type":)";
        models::json::append_string(out.tail, identity->type);
        out.tail += '}';
    } else {
        out.tail += "null";
    }
    out.tail += '}';
    std::string identified;
    // The partition key hashes the item's keys with binaries encoded once, unlike the record text.
    // Changes to the same item share a partition key, so Kinesis keeps them on one shard while the
    // shards stay unchanged.
    record_text::append_item(identified, keys, Binary::once);
    out.partition_key = models::digest::sha256_hex(identified);
    // The record is put together under the handle's lock without growing the head again.
    out.head.reserve(out.head.size() + 24 + out.middle.size() + 24 + out.tail.size());
    return out;
}

void DestinationHandle::record(Prepared prepared) {
    {
        std::lock_guard lock(inner_->mutex);
        auto& state = inner_->state;
        // The status may have changed since prepare, so this check under the mutex is the one that
        // decides.
        if (!capturing(state)) return;
        // Numbering and queueing happen under the same lock, so queue order is number order. A
        // change dropped above uses up no number.
        ++state.sequence;
        auto data = std::move(prepared.head);
        data += creation_time(inner_->with.clock->now(), state.precision);
        data += prepared.middle;
        data += std::to_string(state.sequence);
        data += prepared.tail;
        // The count includes a record that is being appended right now, since drain subtracts it
        // after success. The record that would pass the limit is not queued and capture stops, but
        // those already waiting are still sent.
        if (state.queued_bytes + data.size() > max_queued_bytes) {
            state.status = DestinationStatus::ENABLE_FAILED;
            state.status_description = std::string(overflow);
            return;
        }
        state.queued_bytes += data.size();
        inner_->charge.force(static_cast<std::int64_t>(data.size()));
        state.queue.push_back({std::move(data), std::move(prepared.partition_key)});
        // One drain task at a time keeps the records in order. A task that is already running will
        // find this record, so no second one is submitted.
        if (state.running) return;
        state.running = true;
    }
    // Submitted after the mutex is released, which the task needs. It holds the shared state, so
    // it can finish even if the table's handle is gone.
    inner_->with.background->submit_correlated([inner = inner_] { drain(inner); });
}

void DestinationHandle::record(const models::dynamodb::Change& change) {
    if (auto prepared = prepare(change)) record(std::move(*prepared));
}

void DestinationHandle::drain(std::shared_ptr<Inner> inner) {
    constexpr std::chrono::milliseconds backoff[] = {std::chrono::milliseconds(25),
                                                     std::chrono::milliseconds(50)};
    bool lingered = false;
    for (;;) {
        Pending next;
        std::string arn;
        {
            std::unique_lock lock(inner->mutex);
            auto& state = inner->state;
            // On an empty queue the task waits once for more changes before it ends, so a burst
            // with short gaps needs one task. The wait happens without the mutex, which lets
            // writers queue meanwhile; if it is cut short, the queue is checked again under the
            // lock.
            if (state.queue.empty() && !lingered && inner->with.linger.count() > 0) {
                lock.unlock();
                lingered = true;
                if (inner->with.pace->wait_for(inner->with.linger)) continue;
                lock.lock();
            }
            if (state.queue.empty()) {
                // Cleared under the same lock that saw the empty queue. A record queued afterwards
                // finds the flag down and submits a new task, so none is left without one.
                state.running = false;
                return;
            }
            lingered = false;
            next = std::move(state.queue.front());
            state.queue.pop_front();
            arn = state.stream_arn;
        }
        std::optional<Failed> failed;
        // Makes up to three attempts with waits of 25 ms and 50 ms between them. The mutex is not
        // held, so a slow append does not block writers.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                inner->with.writer->append(arn, inner->identity, next.data, next.partition_key);
                // Forgets the failure of an earlier attempt, otherwise a successful retry would be
                // treated as failed.
                failed.reset();
                break;
            } catch (const AwsError& error) {
                failed = Failed{error.code, error.message};
            } catch (const std::exception& error) {
                failed = Failed{"InternalFailure", error.what()};
            }
            // Stopping at attempt 2 also keeps the index within the two backoff values.
            if (!retried(failed->code) || attempt == 2) break;
            // A wait that is cut short ends the attempts, and the last failure is the one
            // reported.
            if (!inner->with.pace->wait_for(backoff[attempt])) break;
        }
        std::lock_guard lock(inner->mutex);
        auto& state = inner->state;
        if (!failed) {
            // The bytes are given back only after success. A failed record returns to the queue
            // and stays counted.
            state.queued_bytes -= next.data.size();
            inner->charge.force(-static_cast<std::int64_t>(next.data.size()));
            continue;
        }
        // DISABLING must survive a failure, because its settle task expects that status in order
        // to reach DISABLED. The failure text is still stored, which is how a disabled destination
        // can show one.
        if (!state.retired && state.status != DestinationStatus::DISABLING &&
            state.status != DestinationStatus::DISABLED) {
            state.status = DestinationStatus::ENABLE_FAILED;
        }
        if (!state.retired) {
            state.status_description = "Delivery failed: " + failed->code + ": " + failed->message;
        }
        // Nothing retries later: the record waits at the front until the handle goes.
        state.queue.push_front(std::move(next));
        state.running = false;
        return;
    }
}

}  // namespace quoravin::services::dynamodb::kinesis::delivery
