#include "services/iam/catalog/catalog.hpp"

#include <stdexcept>

#include "clients/catalog/change_log.hpp"
#include "models/error.hpp"
#include "services/iam/catalog/changes.hpp"
#include "services/iam/evaluation/principal_index.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using nlohmann::json;

AwsError mismatch() {
    return AwsError("InternalFailure", "IAM catalog schema or account does not match", 500);
}

AwsError corrupt() { return AwsError("InternalFailure", "IAM catalog is corrupt", 500); }

bool is_schema_one(const json& document) {
    const auto schema = document.find("schema");
    // 1.0 and "1" are other formats: only the integer 1 qualifies.
    return schema != document.end() && schema->is_number_integer() && *schema == 1;
}

std::string identifier(const std::string&, const models::iam::Role& role) { return role.arn; }
std::string identifier(const std::string&, const models::iam::ManagedPolicy& policy) {
    return policy.arn;
}
std::string identifier(const std::string&, const models::iam::User& user) { return user.arn; }
std::string identifier(const std::string&, const models::iam::Group& group) { return group.arn; }
std::string identifier(const std::string& key, const json& record) {
    const auto arn = record.is_object() ? record.find("arn") : record.end();
    return record.is_object() && arn != record.end() && arn->is_string() ? arn->get<std::string>()
                                                                         : key;
}

template <class T>
void compare(const Section<T>& before, const Section<T>& after, std::vector<std::string>& out) {
    std::vector<std::string> removed;
    after.changes_since(before, [&](const std::string& key, const std::shared_ptr<const T>& now) {
        if (!now) {
            removed.push_back(key);
            return;
        }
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

json stored_document(const std::string& account, const IamState& state) {
    return json{{"account", account}, {"schema", 1}, {"state", to_json_value(state)}};
}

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
std::atomic<std::uint64_t> catalog_instances{0};
}  // namespace

IamCatalog::IamCatalog(std::string account, IamState initial)
    : account_(std::move(account)), instance_(++catalog_instances) {
    with_index(initial, nullptr);
    install(std::make_shared<const IamState>(std::move(initial)));
}

IamCatalog::~IamCatalog() {
    // The checkpoint hook uses this object.
    if (log_) log_->halt();
}

void IamCatalog::install(std::shared_ptr<const IamState> state) {
    state_.store(std::move(state));
    installs_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const IamState> IamCatalog::snapshot() const {
    struct Kept {
        std::uint64_t instance = 0;
        std::uint64_t installs = 0;
        std::shared_ptr<const IamState> state;
    };
    thread_local Kept kept;
    // Read before the state: an install in between leaves a newer state under an older count,
    // which the next call takes again.
    const auto installs = installs_.load(std::memory_order_acquire);
    if (kept.instance == instance_ && kept.installs == installs) return kept.state;
    auto state = state_.load();
    kept = Kept{instance_, installs, state};
    return state;
}

void IamCatalog::with_index(IamState& state, const IamState* previous) {
    state.index = evaluation::principal::PrincipalIndex::build(state, previous);
}

void IamCatalog::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                            std::shared_ptr<clients::catalog::ChangeLog> log) {
    const auto document = store->load();
    std::lock_guard lock(write_mutex_);
    if (log_) throw std::logic_error("IAM catalog store attached twice");
    IamState loaded;
    std::uint64_t document_bytes = 0;
    if (document) {
        if (!document->is_object() || !is_schema_one(*document)) throw mismatch();
        const auto account = document->find("account");
        if (account == document->end() || !account->is_string() ||
            account->get_ref<const std::string&>() != account_) {
            throw mismatch();
        }
        const auto stored_state = document->find("state");
        if (stored_state == document->end()) throw corrupt();
        try {
            loaded = state_from_json(*stored_state);
        } catch (const std::exception&) {
            throw corrupt();  // the cause stays out of the message and the log: it is the document
        }
        document_bytes = document->dump().size();
    } else {
        // Never checkpointed: the log follows the state the catalog was built with.
        loaded = *state_.load();
    }
    try {
        log->replay([&](std::string_view record) { apply_change_record(loaded, record); });
    } catch (const models::iam::UnreadableRecord&) {
        throw corrupt();
    }
    with_index(loaded, nullptr);
    install(std::make_shared<const IamState>(std::move(loaded)));
    store_ = std::move(store);
    log_ = std::move(log);
    log_->start([this] { return checkpoint_writer(); }, "IAM", document_bytes);
}

void IamCatalog::stop() {
    std::shared_ptr<clients::catalog::ChangeLog> log;
    {
        std::lock_guard lock(write_mutex_);
        log = log_;
    }
    if (log) log->stop();
}

std::function<std::uint64_t()> IamCatalog::checkpoint_writer() {
    std::lock_guard lock(write_mutex_);
    log_->cut();
    drop_failed();
    auto copy = flights_.empty() ? state_.load() : flights_.back().state;
    return [store = store_, copy = std::move(copy), account = account_] {
        const auto document = stored_document(account, *copy);
        store->save(document);
        return static_cast<std::uint64_t>(document.dump().size());
    };
}

void IamCatalog::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const AwsError&) {
        throw;
    } catch (...) {
        throw AwsError("InternalFailure", "IAM catalog lock failed", 500);
    }
}

void IamCatalog::drop_failed() {
    // A failed flush takes back every record not yet durable, so the failed flights are the
    // newest ones.
    while (!flights_.empty() && log_->failed(flights_.back().sequence)) flights_.pop_back();
}

bool IamCatalog::durable(std::uint64_t sequence) const {
    try {
        log_->wait(sequence);
        return true;
    } catch (const AwsError&) {
        return false;
    }
}

void IamCatalog::install_through(std::uint64_t sequence) {
    std::lock_guard lock(write_mutex_);
    if (sequence <= installed_sequence_) return;
    // The flush of `sequence` made every earlier record durable as well.
    while (!flights_.empty() && flights_.front().sequence < sequence) flights_.pop_front();
    if (flights_.empty() || flights_.front().sequence != sequence) {
        throw std::logic_error("IAM catalog installs a record it never staged");
    }
    install(flights_.front().state);
    installed_sequence_ = sequence;
    flights_.pop_front();
}

bool IamCatalog::run(const std::function<void(IamState&)>& step) {
    std::unique_lock lock(write_mutex_);
    if (log_) drop_failed();
    const auto base = flights_.empty() ? state_.load() : flights_.back().state;
    const std::uint64_t base_sequence = flights_.empty() ? 0 : flights_.back().sequence;
    // What the step saw must be durable before its outcome is answered.
    const auto settled = [&] { return base_sequence == 0 || durable(base_sequence); };
    IamState working = *base;
    working.index.reset();
    try {
        guarded([&] { step(working); });
    } catch (const AwsError&) {
        lock.unlock();
        if (!settled()) return false;
        throw;
    }
    if (working == *base) {
        // An unchanged state stays as it is, with its index; nothing is written.
        lock.unlock();
        return settled();
    }
    std::vector<std::string> resources;
    std::string record;
    guarded([&] {
        resources = changed_entities(*base, working);
        if (log_) record = change_record(*base, working);
        with_index(working, base.get());
    });
    auto next = std::make_shared<const IamState>(std::move(working));
    if (!log_) {
        install(std::move(next));
    } else {
        const std::uint64_t sequence = log_->stage(
            std::move(record), clients::catalog::ChangeLog::Change::ordinary, base_sequence);
        if (sequence == 0) return false;  // built on a change a failed flush took back
        flights_.push_back(Flight{sequence, std::move(next)});
        lock.unlock();
        // A failed flush answers every transaction it covered with the log's error; the next
        // transaction drops their states.
        log_->wait(sequence);
        install_through(sequence);
    }
    if (lock.owns_lock()) lock.unlock();
    if (resources.empty()) return true;
    if (const auto hub = observability::observer()) report(*hub, std::move(resources));
    return true;
}

}  // namespace quoravin::services::iam::catalog
