/*
 * Runs IAM transactions on the engine's live state and publishes each result as an immutable,
 * indexed state that readers take without the engine. A transaction runs its step, compares the
 * state with the one before, builds the next indexed state, and installs it once the engine
 * returns its sequence; the event goes out last. Installs bump a counter that lets each thread
 * reuse the state it last took. A store may be attached directly or on a loading thread, and a
 * gate holds snapshots and transactions until that load ends.
 */
#include "services/iam/catalog/catalog.hpp"

#include <stdexcept>

#include "clients/catalog/change_log.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/iam/catalog/book.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using nlohmann::json;

std::string identifier(const std::string&, const models::iam::Role& role) { return role.arn; }
std::string identifier(const std::string&, const models::iam::ManagedPolicy& policy) {
    return policy.arn;
}
std::string identifier(const std::string&, const models::iam::User& user) { return user.arn; }
std::string identifier(const std::string&, const models::iam::Group& group) { return group.arn; }
// Free-form records need not be objects or carry a text "arn": {"arn": 5} or a plain string is
// named by its key.
std::string identifier(const std::string& key, const json& record) {
    const auto arn = record.is_object() ? record.find("arn") : record.end();
    return record.is_object() && arn != record.end() && arn->is_string() ? arn->get<std::string>()
                                                                         : key;
}

// A null `now` marks a removed key. Removed keys are collected apart and appended after the loop,
// so they follow the added and changed entries of the same section whatever order the callback
// sees.
template <class T>
void compare(const Section<T>& before, const Section<T>& after, std::vector<std::string>& out) {
    std::vector<std::string> removed;
    after.changes_since(before, [&](const std::string& key, const std::shared_ptr<const T>& now) {
        if (!now) {
            removed.push_back(key);
            return;
        }
        // An entry may be visited although its value is the same, as when it was written again;
        // comparing the values keeps it out of the event.
        const T* previous = before.find(key);
        if (previous == nullptr || !(*previous == *now)) out.push_back(identifier(key, *now));
    });
    out.insert(out.end(), removed.begin(), removed.end());
}

// One resource event on the hub of the calling thread's request; a failed append is logged by
// the hub and never reaches the transaction.
void report(const observability::Observability& hub, std::vector<std::string> resources) {
    hub.resource(Region(hub.config().history_region), "quoravin.iam", "IAM Configuration Changed",
                 std::move(resources), json{{"committed", true}});
}

}  // namespace

std::vector<std::string> changed_entities(const IamState& before, const IamState& after) {
    std::vector<std::string> out;
    compare(before.roles, after.roles, out);
    compare(before.policies, after.policies, out);
    compare(before.users, after.users, out);
    compare(before.groups, after.groups, out);
    compare(before.instance_profiles, after.instance_profiles, out);
    compare(before.providers, after.providers, out);
    return out;
}

namespace {

// The first catalog gets 1, so the instance 0 of a thread's empty `Kept` matches no catalog.
std::atomic<std::uint64_t> catalog_instances{0};

}  // namespace

struct IamCatalog::Engine : engine::LoggedState<Book> {
    using LoggedState::LoggedState;
};

IamCatalog::IamCatalog(std::string account, IamState initial)
    : account_(std::move(account)), instance_(++catalog_instances) {
    // Any index that came with `initial` is dropped first, so the live state moved into the engine
    // below has none, and the installed copy gets one built from scratch.
    initial.index.reset();
    auto installed = with_index(initial, nullptr);
    Book book(account_);
    book.newest = installed;
    install(std::move(installed));
    // The live state carries no index: the lookups live on the installed states.
    engine_ = std::make_unique<Engine>(
        std::make_shared<clock::SystemClock>(), std::move(book),
        Engine::Options{.display_name = "IAM",
                        .name_space = account_ + "/iam",
                        .document_frame = 0,
                        .last_checkpoint = false},
        std::move(initial));
}

// The loading thread uses this object, and destroying a std::thread that is still joinable ends
// the process, so it is joined before the members go.
IamCatalog::~IamCatalog() { end_loading(); }

void IamCatalog::install(std::shared_ptr<const IamState> state) {
    // The state is stored before the count rises. The other way round, a reader could keep the old
    // state under the new count and go on returning it until the next install.
    state_.store(std::move(state));
    installs_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const IamState> IamCatalog::snapshot() const {
    loading_.pass();
    struct Kept {
        std::uint64_t instance = 0;
        std::uint64_t installs = 0;
        std::shared_ptr<const IamState> state;
    };
    // One slot per thread, shared by all catalogs, which is why it also holds the instance. A
    // thread that alternates between two catalogs loads the state anew each time. The slot also
    // keeps its state alive until it is replaced or the thread ends.
    thread_local Kept kept;
    // Read before the state: an install in between leaves a newer state under an older count,
    // which the next call takes again.
    const auto installs = installs_.load(std::memory_order_acquire);
    if (kept.instance == instance_ && kept.installs == installs) return kept.state;
    auto state = state_.load();
    kept = Kept{instance_, installs, state};
    return state;
}

void IamCatalog::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                            std::shared_ptr<clients::catalog::ChangeLog> log) {
    if (stored_) throw std::logic_error("IAM catalog store attached twice");
    // When start throws, `stored_` stays false and nothing is installed, so the catalog goes on in
    // memory.
    engine_->start(std::move(store), std::move(log));
    stored_ = true;
    install(engine_->read([](const IamState&, const Book& book) { return book.newest; }));
}

void IamCatalog::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                               std::shared_ptr<clients::catalog::ChangeLog> log,
                               std::function<void()> loaded,
                               std::function<void(std::exception_ptr)> finished,
                               std::chrono::milliseconds pause) {
    if (stored_ || loader_.joinable()) throw std::logic_error("IAM catalog store attached twice");
    // The gate closes before the thread exists, so a caller arriving right after this method
    // returns already waits.
    loading_.close();
    loader_ = std::thread([this, store = std::move(store), log = std::move(log),
                           loaded = std::move(loaded), finished = std::move(finished),
                           pause]() mutable {
        loading_.load(
            pause,
            [&] {
                with_store(std::move(store), std::move(log));
                if (loaded) loaded();
            },
            finished);
    });
}

void IamCatalog::end_loading() {
    // After a join the thread is no longer joinable, so `stop` followed by the destructor does
    // nothing the second time.
    if (!loader_.joinable()) return;
    loading_.abandon();
    loader_.join();
}

void IamCatalog::stop() {
    end_loading();
    engine_->stop();
}

void IamCatalog::install_through(std::uint64_t sequence, std::shared_ptr<const IamState> state) {
    std::lock_guard lock(install_mutex_);
    // The flush of `sequence` made every earlier record durable as well.
    if (sequence <= installed_sequence_) return;
    installed_sequence_ = sequence;
    install(std::move(state));
}

void IamCatalog::run(const std::function<void(IamState&)>& step) {
    loading_.pass();
    std::vector<std::string> resources;
    std::shared_ptr<const IamState> next;
    // Without a store a change is installed as it is staged, in the order of the changes.
    const Engine::Terms terms{.unlimited = true,
                              .staged =
                                  [&](Book&) {
                                      if (!stored_) install(next);
                                  },
                              .settle_failures = true};
    const auto sequence = engine_->commit(
        [&](Book& book, Change& change, std::int64_t) {
            // The engine may run this function again after a failed flush, so what an earlier run
            // left behind is cleared first.
            resources.clear();
            next.reset();
            guarded([&] { step(change.state()); });
            if (change.empty()) return;
            guarded([&] {
                resources = changed_entities(change.before(), change.state());
                next = with_index(change.state(), book.newest.get());
            });
            // Set only after the step, the comparison and the index build succeeded, so a failing
            // transaction leaves `newest` as it was.
            book.newest = next;
        },
        engine::Settle::record_or_reads, terms);
    if (sequence != 0) install_through(sequence, std::move(next));
    if (resources.empty()) return;
    if (const auto hub = observability::observer()) report(*hub, std::move(resources));
}

}  // namespace quoravin::services::iam::catalog
