#include "services/iam/catalog/catalog.hpp"

#include "models/error.hpp"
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
std::string identifier(const std::string& key, const json& record) {
    const auto arn = record.is_object() ? record.find("arn") : record.end();
    return record.is_object() && arn != record.end() && arn->is_string() ? arn->get<std::string>()
                                                                         : key;
}

template <class T>
void compare(const Section<T>& before, const Section<T>& after, std::vector<std::string>& out) {
    for (const auto& [key, value] : after) {
        const auto previous = before.find(key);
        if (previous == nullptr || (previous != value.get() && !(*previous == *value))) {
            out.push_back(identifier(key, *value));
        }
    }
    for (const auto& [key, value] : before) {
        if (!after.contains(key)) out.push_back(key);
    }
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
    with_index(initial);
    install(std::move(initial));
}

void IamCatalog::install(IamState state) {
    state_.store(std::make_shared<const IamState>(std::move(state)));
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

void IamCatalog::with_index(IamState& state) const {
    const auto live = state_.load();
    state.index =
        evaluation::principal::PrincipalIndex::build(state, live ? live->index.get() : nullptr);
}

void IamCatalog::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store) {
    const auto document = store->load();
    std::lock_guard lock(write_mutex_);
    if (!document) {
        store_ = std::move(store);
        stored_current_ = false;
        return;
    }
    if (!document->is_object() || !is_schema_one(*document)) throw mismatch();
    const auto account = document->find("account");
    if (account == document->end() || !account->is_string() ||
        account->get_ref<const std::string&>() != account_) {
        throw mismatch();
    }
    const auto stored_state = document->find("state");
    if (stored_state == document->end()) throw corrupt();
    IamState loaded;
    try {
        loaded = state_from_json(*stored_state);
    } catch (const std::exception&) {
        throw corrupt();  // the cause stays out of the message and the log: it is the document
    }
    // A document with members this build drops is written again by the next transaction.
    stored_current_ = *document == stored_document(account_, loaded);
    with_index(loaded);
    install(std::move(loaded));
    store_ = std::move(store);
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

void IamCatalog::commit(std::unique_lock<std::mutex>& lock, IamState working) {
    const auto live = state_.load();
    const bool changed = !(working == *live);
    std::vector<std::string> resources;
    guarded([&] {
        if (changed) {
            resources = changed_entities(*live, working);
            with_index(working);
        }
        if (store_ && (changed || !stored_current_)) {
            store_->save(stored_document(account_, working));
            stored_current_ = true;
        }
    });
    // An unchanged state stays installed as it is, with its index.
    if (changed) install(std::move(working));
    lock.unlock();
    if (resources.empty()) return;
    if (const auto hub = observability::observer()) report(*hub, std::move(resources));
}

}  // namespace quoravin::services::iam::catalog
