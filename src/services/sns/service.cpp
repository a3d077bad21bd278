/*
 * Runs SNS operations on one in-memory state and makes their changes durable through a change log
 * before replying. A change goes from execute, which applies it under the mutex, to stage, which
 * logs its record and keeps what it replaced in undone_, and then to settle, which waits for
 * durability with the mutex released. When a record fails, restore_failed puts the replaced values
 * back, so execute, state and snapshot call it before they rely on state_. The totals in sizes_
 * and document_bytes_ follow each staged or undone record, which lets stage check the document's
 * size without serializing all of it.
 */
#include "services/sns/service.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/envelope.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "clients/http/http_client.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/delivery.hpp"
#include "services/sns/input.hpp"
#include "services/sns/publishing.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

// An operation named here has whatever it changed rolled back in execute, so it stages no record.
// One left out has its changes logged like a write's.
constexpr std::array<std::string_view, 6> read_operations{
    "ListTopics",          "ListSubscriptions",        "GetTopicAttributes",
    "ListTagsForResource", "ListSubscriptionsByTopic", "GetSubscriptionAttributes"};

// Screenings of one publication before a subscription changed meanwhile is tested under the
// lock: a bound, so that a stream of changes cannot hold the publication off.
constexpr std::size_t max_screenings = 3;

// Room for the document's own braces and member names.
constexpr std::size_t document_frame = 64;

// The four extra bytes are the key's two quotes, the colon and the separating comma: key "a" with
// value {"b":1} counts 1 + 4 + 7 = 12.
std::size_t member_size(const std::string& key, const json& value) {
    return key.size() + 4 + value.dump().size();
}

}  // namespace

SnsService::SnsService(std::string account, std::shared_ptr<const clock::Clock> clock,
                       std::shared_ptr<const ids::IdSource> ids)
    : account_(std::move(account)),
      clock_(std::move(clock)),
      ids_(std::move(ids)),
      http_(std::make_shared<clients::http::CurlHttpClient>(http_connect_timeout,
                                                            http_total_timeout)) {}

SnsService::~SnsService() {
    if (!log_) return;
    try {
        // An exception leaving a destructor would end the process, so a failed last checkpoint is
        // logged here and destruction goes on.
        log_->stop();
    } catch (const std::exception& error) {
        spdlog::error("SNS checkpoint failed: {}", error.what());
    }
    // Runs whether or not stop threw. The callback given to the log captures this object, so the
    // log must be done with it before the members go.
    log_->halt();
}

SnsService& SnsService::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                   std::shared_ptr<clients::catalog::ChangeLog> log) {
    // Loading and replay work on locals, so a failure in either leaves the service's own state,
    // store and log as they were. Without a stored document the log is replayed onto an empty
    // state.
    std::uint64_t loaded_bytes = 0;
    State state;
    try {
        if (const auto document = store->load()) {
            loaded_bytes = document->dump().size();
            state = state_from_json(*document);
        }
        log->replay([&](std::string_view text) {
            json record;
            try {
                record = models::json::parse(text);
            } catch (const std::exception& error) {
                // Rethrown as SnapshotError so that an unparsable record is reported by the outer
                // handler like a malformed document.
                throw SnapshotError{std::string("log record is not JSON: ") + error.what()};
            }
            apply_record(state, record);
        });
    } catch (const SnapshotError& error) {
        throw AwsError::internal("Invalid SNS snapshot: " + error.what);
    }
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    // The sizes are rebuilt from nothing by accounting the whole state as if one record had
    // changed all of it. state_ must be assigned first, because the history is sized from it and
    // not from the record.
    sizes_.clear();
    document_bytes_ = document_frame;
    const auto whole = to_json(state_);
    json record = {{"topics", whole["topics"]},
                   {"subscriptions", whole["subscriptions"]},
                   {"history", whole["history"]}};
    // A record lists its deliveries as [id, delivery] pairs, with null for a removed one, while
    // the document lists the bare deliveries; account_sizes reads the pairs.
    auto& outbox = record["outbox"] = json::array();
    for (const auto& delivery : whole["outbox"])
        outbox.push_back(json::array({delivery["id"], delivery}));
    account_sizes(record);
    store_ = std::move(store);
    log_ = std::move(log);
    // Comes last because snapshot uses both log_ and store_. It also takes the mutex held here, so
    // a checkpoint begun on another thread waits until this method returns.
    log_->start([this] { return snapshot(); }, "SNS", loaded_bytes);
    return *this;
}

SnsService& SnsService::with_sqs(std::shared_ptr<invocation::MessageQueues> sqs) {
    sqs_ = std::move(sqs);
    return *this;
}

SnsService& SnsService::with_functions(
    std::shared_ptr<const invocation::FunctionInvocation> functions) {
    functions_ = std::move(functions);
    return *this;
}

SnsService& SnsService::with_http(std::shared_ptr<const clients::http::HttpClient> http) {
    http_ = std::move(http);
    return *this;
}

SnsService& SnsService::with_runner(std::shared_ptr<background::Background> runner,
                                    std::shared_ptr<const loops::Pace> pace) {
    runner_ = std::move(runner);
    pace_ = std::move(pace);
    return *this;
}

State SnsService::state() {
    std::lock_guard lock(mutex_);
    restore_failed();
    return state_;
}

std::int64_t SnsService::now() const { return clock::millis(clock_->now()); }

void SnsService::scope(std::string_view region, std::string_view arn,
                       std::string_view service) const {
    // The first six ":"-parts; later ones are not examined.
    std::vector<std::string_view> parts;
    // Ends at six parts or at the last colon, whichever comes first: "arn:aws:sns:r:1:t:x" yields
    // "t" as its sixth part, and "arn:aws" yields only two parts.
    for (std::size_t start = 0; parts.size() < 6;) {
        const auto colon = arn.find(':', start);
        parts.push_back(
            arn.substr(start, colon == std::string_view::npos ? arn.npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // The count is tested first because the other tests index into the parts. An ARN ending in its
    // fifth colon has six parts, the last of them empty, and is refused.
    const bool accepted = parts.size() >= 6 && parts[0] == "arn" && parts[1] == "aws" &&
                          parts[2] == service && parts[3] == region && parts[4] == account_ &&
                          !parts[5].empty();
    if (!accepted)
        throw AwsError("InvalidParameter", "ARN must name a resource in this account and region",
                       400);
}

const Topic& SnsService::topic(const State& state, std::string_view region,
                               std::string_view arn) const {
    // Checked before the lookup, so an ARN of another region or account is an InvalidParameter and
    // not a NotFound. The reference returned points into `state` and must not outlive the record
    // there.
    scope(region, arn, "sns");
    const auto* found = state.topic(std::string(arn));
    if (found == nullptr) throw AwsError("NotFound", "Resource does not exist", 404);
    return *found;
}

const Subscription& SnsService::sub(const State& state, std::string_view region,
                                    std::string_view arn) const {
    scope(region, arn, "sns");
    const auto* found = state.subscription(std::string(arn));
    if (found == nullptr) throw AwsError("NotFound", "Resource does not exist", 404);
    return *found;
}

// Keeps document_bytes_ equal to document_frame plus the sum of sizes_. Call it only when state_
// already holds the values the record describes, since the history's size is read from the state.
void SnsService::account_sizes(const json& record) {
    const auto account = [&](const std::string& id, std::size_t size) {
        // A new id starts at zero, so the subtraction below takes nothing off. An item growing
        // from 120 to 150 bytes moves the total by 30. The erase must stay last, as it ends the
        // life of this reference.
        auto& stored = sizes_[id];
        document_bytes_ -= stored;
        stored = size;
        document_bytes_ += size;
        if (size == 0) sizes_.erase(id);
    };
    for (const auto* member : {"topics", "subscriptions"}) {
        const auto found = record.find(member);
        if (found == record.end()) continue;
        for (const auto& [key, value] : found->items()) {
            account(std::string(member) + "/" + key, value.is_null() ? 0 : member_size(key, value));
        }
    }
    if (const auto found = record.find("outbox"); found != record.end()) {
        for (const auto& entry : *found) {
            const auto id = entry[0].get<std::string>();
            // A list entry has no key, so it costs its own text and one comma.
            account("outbox/" + id, entry[1].is_null() ? 0 : entry[1].dump().size() + 1);
        }
    }
    if (record.contains("history") || record.contains("history_add")) {
        account("history", history_bytes());
    }
}

std::size_t SnsService::history_bytes() const {
    // An estimate from the newest entry: the history is bounded, and dumping all of it for every
    // recorded outcome would cost more than the outcome.
    const auto& history = state_.history();
    // Each entry counts with a comma, and the final 1 makes up for two brackets and one comma too
    // many: three entries of 99 bytes give 3 * 100 + 1 = 301. An empty list is the two brackets.
    return history.empty() ? 2 : history.size() * (history.back()->dump().size() + 1) + 1;
}

// Used after a rollback or restore to correct the sizes: the record only says which keys were
// touched, and each value is read again from the live state. A key no longer there becomes null,
// which account_sizes counts as removed.
json SnsService::current_values(json record) const {
    for (auto& [member, values] : record.items()) {
        if (member == "outbox") {
            for (auto& entry : values) {
                const auto position = state_.position_of(entry[0].get<std::string>());
                entry[1] = position ? to_json(*state_.outbox().at(*position)) : json(nullptr);
            }
        } else if (member == "history") {
            values = to_json(state_.history());
        } else if (member == "history_add") {
            // Sized from the state itself.
        } else {
            for (auto& [key, value] : values.items()) {
                const auto* topic = member == "topics" ? state_.topic(key) : nullptr;
                const auto* subscription =
                    member == "subscriptions" ? state_.subscription(key) : nullptr;
                value = topic          ? to_json(*topic)
                        : subscription ? to_json(*subscription)
                                       : json(nullptr);
            }
        }
    }
    return record;
}

void SnsService::restore_failed() {
    if (!log_) return;
    // Newest first, because each undo holds the values from just before its own change. If A
    // became B and then C and both records failed, this order restores B and then A; the reverse
    // would end at B.
    for (auto undo = undone_.rbegin(); undo != undone_.rend(); ++undo) {
        if (!log_->failed(undo->sequence)) continue;
        // The touched keys are gathered before the restore, and their sizes are taken from the
        // state after it.
        const auto touched = record_of(state_, undo->replaced);
        undo->replaced.restore(state_);
        account_sizes(current_values(touched));
    }
    std::erase_if(undone_, [&](const Undo& undo) { return log_->failed(undo.sequence); });
}

std::function<std::uint64_t()> SnsService::snapshot() {
    std::lock_guard lock(mutex_);
    // The cut and the copy happen under one lock, so no change can be staged between them and the
    // copy matches the log at the cut.
    log_->cut();
    restore_failed();
    auto copy = std::make_shared<const State>(state_);
    // Serializing and saving are left to the returned function, which runs on the copy and needs
    // neither the lock nor this object. It answers the document's length as plain JSON.
    return [store = store_, copy] {
        const json document = to_json(*copy);
        store->save(document);
        return static_cast<std::uint64_t>(document.dump().size());
    };
}

std::uint64_t SnsService::base() const {
    // undone_ is in staging order, so its last entry is the newest. Zero means that the state
    // holds no change still waiting for the log.
    return undone_.empty() ? 0 : undone_.back().sequence;
}

std::optional<std::uint64_t> SnsService::stage(Change& change, Staging staging) {
    if (!log_) {
        // With no log nothing can fail later, so the change stands and its undo data is dropped.
        change.take();
        return 0;
    }
    // The newest record whose change the state holds and that is not known durable: a failure
    // landing after the caller's restore takes back what this change is computed from, and the
    // log then refuses to stage it.
    const std::uint64_t after = base();
    const auto record = change.record();
    // Counted before the size check so that the check sees the document as this change would leave
    // it. Both ways of giving the change up below must therefore account again.
    account_sizes(record);
    std::uint64_t sequence = 0;
    try {
        const auto too_large =
            staging != Staging::delivery &&
            clients::catalog::sealed_envelope_bytes(document_bytes_, account_ + "/sns") >
                clients::catalog::max_catalog_bytes;
        if (too_large && staging == Staging::publication) {
            // Deliveries waiting in the outbox fill the document; the sender may retry.
            throw AwsError("Throttled", "SNS delivery outbox is full", 429);
        }
        if (too_large) throw AwsError("InternalFailure", "Catalog exceeds storage limit", 500);
        sequence = log_->stage(record.dump(),
                               staging == Staging::delivery
                                   ? clients::catalog::ChangeLog::Change::ordinary
                                   : clients::catalog::ChangeLog::Change::configuration,
                               after);
    } catch (...) {
        // The rollback has to precede current_values, which reads the live state; in the other
        // order the refused change would stay in the totals.
        change.rollback();
        account_sizes(current_values(record));
        throw;
    }
    if (sequence == 0) {
        // Built on a change a failed flush took back: undo it and start again.
        change.rollback();
        account_sizes(current_values(record));
        return std::nullopt;
    }
    // Appended under the same lock that staged the record, which keeps undone_ in the order base
    // and restore_failed depend on.
    undone_.push_back(Undo{sequence, change.take()});
    return sequence;
}

void SnsService::settle(std::uint64_t sequence) {
    try {
        // Waits without the mutex, so other calls can go on and stage their own changes meanwhile.
        log_->wait(sequence);
    } catch (const AwsError&) {
        std::lock_guard lock(mutex_);
        restore_failed();
        throw;
    }
    std::lock_guard lock(mutex_);
    restore_failed();
    // Entries up to this sequence need no undo any more: the failed ones were restored and removed
    // just above, and the rest are durable.
    std::erase_if(undone_, [&](const Undo& undo) { return undo.sequence <= sequence; });
}

Screening SnsService::screen_publication(std::string_view operation, const json& input) {
    std::vector<SubscriptionPtr> filtered;
    // A missing or non-string TopicArn gives an empty screening here; refusing the input is left
    // to the operation itself.
    if (const auto* topic = member(input, "TopicArn"); topic != nullptr && topic->is_string()) {
        std::lock_guard lock(mutex_);
        for (const auto& arn : state_.subscriptions_of(topic->get<std::string>())) {
            const auto found = state_.subscriptions().find(arn);
            if (found == state_.subscriptions().end()) continue;
            const auto& subscription = found->second;
            // Only confirmed subscriptions with a filter policy get a verdict. The list holds
            // shared pointers, so the policies can be tested after the lock is released.
            if (subscription->confirmed && subscription->attrs.contains("FilterPolicy")) {
                filtered.push_back(subscription);
            }
        }
    }
    return screen(filtered, operation, input);
}

json SnsService::execute(std::string_view region, std::string_view operation, const json& input) {
    if (!input.is_object()) throw AwsError("InvalidParameter", "Request must be an object", 400);
    const bool publication = operation == "Publish" || operation == "PublishBatch";
    // A publication tests the filter policies off the lock, on the subscriptions as they stand;
    // one that changed before the lock is taken is screened again.
    std::optional<Screening> screening;
    std::size_t screenings = 0;
    // Starts again when a verdict is missing, when stage finds the change was built on one taken
    // back, or when a read saw a change that then failed. Each round applies the operation afresh
    // to the current state.
    for (;;) {
        if (publication && !screening) {
            screening = screen_publication(operation, input);
            // Past this, a subscription changed meanwhile is tested under the lock.
            screening->strict = ++screenings < max_screenings;
        }
        json reply;
        std::uint64_t sequence = 0;
        bool wrote = false;
        {
            std::lock_guard lock(mutex_);
            restore_failed();
            Change change(state_);
            try {
                reply = apply(change, region, operation, input, screening ? &*screening : nullptr);
            } catch (const Unscreened&) {
                change.rollback();
                // Dropping the verdicts makes the next round screen again, after leaving this
                // block has released the lock.
                screening.reset();
                continue;
            } catch (...) {
                change.rollback();
                throw;
            }
            const bool read = std::find(read_operations.begin(), read_operations.end(),
                                        operation) != read_operations.end();
            if (read && !change.empty()) change.rollback();
            if (change.empty()) {
                // A read replies only once what it saw is durable.
                sequence = log_ ? log_->last_staged() : 0;
                // Waiting on a record that has already failed would throw, and the read would
                // begin again each time until a newer record was staged.
                if (sequence != 0 && log_->failed(sequence)) sequence = 0;
            } else {
                const auto staged =
                    stage(change, publication ? Staging::publication : Staging::operation);
                if (!staged) continue;
                sequence = *staged;
                wrote = true;
            }
        }
        if (sequence == 0) return reply;
        try {
            settle(sequence);
        } catch (const AwsError&) {
            // A writer gets the error, its change already taken back by settle. A call that wrote
            // nothing only saw state that may since have been restored, so it runs again.
            if (wrote) throw;
            continue;
        }
        return reply;
    }
}

json SnsService::publish(std::string_view region, std::string_view topic_arn,
                         std::string_view message) {
    return execute(region, "Publish",
                   json{{"TopicArn", std::string(topic_arn)}, {"Message", std::string(message)}});
}

}  // namespace quoravin::services::sns
