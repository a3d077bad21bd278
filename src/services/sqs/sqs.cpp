/*
 * Runs SQS on top of the logged-state engine: reads are functions handed to `state_.read`, changes
 * are functions handed to `state_.commit`, and the engine passes each the state or change and the
 * Book it works on. `execute` prepares a request before its commit, runs it inside, and encodes a
 * receive's messages once the commit has returned. `background_round` reaches the same
 * housekeeping through `has_due_work` and `tick`, so expiry and move tasks advance without
 * requests.
 */
#include "services/sqs/sqs.hpp"

#include <spdlog/spdlog.h>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/dispatch.hpp"
#include "services/sqs/housekeeping.hpp"
#include "services/sqs/messages.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// The empty check comes first because `back` needs a character: "a//" becomes "a", and "/" alone
// becomes "".
std::string trimmed(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// `notifier_` is declared before `state_`, so it exists when the Book receives it and is destroyed
// after the state; keep that order.
Sqs::Sqs(std::string account, std::shared_ptr<const clock::Clock> clock,
         std::shared_ptr<const ids::IdSource> ids, std::string endpoint_url)
    : identity_{account, trimmed(std::move(endpoint_url)), ids},
      clock_(clock),
      ids_(ids),
      state_(std::move(clock), Book(ids, notifier_),
             {.display_name = "SQS",
              .name_space = account + "/sqs",
              .document_frame = Book::document_frame}) {}

// The body runs before any member is destroyed, so waits are ended while the state still exists.
Sqs::~Sqs() { notifier_.stop(); }

Sqs& Sqs::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                     std::shared_ptr<clients::catalog::ChangeLog> log) {
    state_.start(std::move(store), std::move(log));
    return *this;
}

Sqs& Sqs::with_store_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                             std::shared_ptr<clients::catalog::ChangeLog> log,
                             std::function<void(std::exception_ptr)> finished,
                             std::chrono::milliseconds pause) {
    state_.start_loading(std::move(store), std::move(log), std::move(finished), pause);
    return *this;
}

std::optional<std::chrono::milliseconds> Sqs::next_visible(const std::string& key) {
    const auto due = state_.read([&](const State& state, const Book&) {
        const auto* backlog = state.backlog(key);
        return backlog == nullptr ? std::nullopt : backlog->next_visible();
    });
    if (!due) return std::nullopt;
    // `next_visible` on the backlog gives an absolute instant in milliseconds: due 5000 at clock
    // 4200 answers 800. The clock is read after the state, so an instant just passed gives zero or
    // less.
    return std::chrono::milliseconds(*due - clock::millis(clock_->now()));
}

std::vector<std::string> Sqs::return_queues(std::string_view region, std::string_view source) {
    return state_.read(
        [&](const State& state, const Book&) { return sqs::return_queues(state, region, source); });
}

bool Sqs::has_running_tasks() {
    return state_.read([](const State& state, const Book&) { return any_running(state); });
}

bool Sqs::has_due_work() {
    return state_.read([&](const State& state, const Book& book) {
        return any_running(state) || book.expired(clock::millis(clock_->now()));
    });
}

void Sqs::tick() {
    state_.commit(
        [](Book& book, Change& change, std::int64_t now) { book.housekeeping(change, now); },
        engine::Settle::record);
}

void Sqs::background_round() {
    // Until the state is loaded the round would only wait at its gate, holding a pool thread.
    if (!state_.loaded()) return;
    try {
        // The check and the tick enter the state separately; work finished in between leaves a
        // tick that changes nothing.
        if (has_due_work()) tick();
    } catch (const AwsError& error) {
        spdlog::error("SQS redrive persistence failed: {}", error.to_string());
    } catch (const std::exception& error) {
        spdlog::error("SQS redrive persistence failed: InternalFailure: {}", error.what());
    }
}

json Sqs::execute(std::string_view region, const Request& request, std::string_view base) {
    const auto terms = terms_of(request);
    // A send's input is checked, hashed and rendered before the state lock, which other calls
    // wait for; a receive's reply is encoded after it, from the messages as it left them.
    auto prepared = Prepared::of(request);
    using Room = engine::LoggedState<Book>::Terms;
    // `keeping` uses the engine's defaults, while `adding` sets `kept_free` for requests whose
    // terms are not `keeps`.
    static const Room keeping{};
    static const Room adding{.kept_free = kept_free_bytes};
    json reply;
    state_.commit(
        [&](Book& book, Change& change, std::int64_t now) {
            // Runs first and with the same `now`, so the operation sees expired messages already
            // gone.
            book.housekeeping(change, now);
            prepared.received.reset();
            reply = run(change, identity_, region, request, now, &prepared, base);
        },
        terms.settle, terms.room == Terms::Room::keeps ? keeping : adding);
    if (prepared.received) return prepared.received->reply();
    return reply;
}

}  // namespace quoravin::services::sqs
