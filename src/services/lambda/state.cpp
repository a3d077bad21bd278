/*
 * Gives the Lambda components shared access to stored configurations, locks on function names and
 * optional collaborators. Configurations go out as pointers into the catalog's records, and name
 * locks count their users so that unused ones vanish. A missing hub silently drops a notice, while
 * a missing pool is an error.
 */
#include "services/lambda/state.hpp"

#include <nlohmann/json.hpp>

#include "models/lambda/arns.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::lambda {

namespace {

// The separator keeps pairs apart: without it "ab" with "c" and "a" with "bc" would share a lock.
std::string name_key(std::string_view region, std::string_view name) {
    std::string key(region);
    key += '\n';
    key += name;
    return key;
}

}  // namespace

FunctionRef unqualified(std::string name) { return FunctionRef{std::move(name), std::nullopt}; }

// The user is counted before the wait, so the entry cannot be erased under a waiter. The table's
// mutex is released first; otherwise a waiter would block every other name, and the holder could
// never finish letting go.
NameLocks::Held::Held(NameLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {
    {
        std::lock_guard lock(locks_.mutex_);
        entry_ = &locks_.entries_[key_];
        ++entry_->users;
    }
    // Entries of an unordered map keep their place; this one lives while it has users.
    entry_->mutex.lock();
}

// Unlocks before giving up its count, since the last user's erase destroys the mutex.
NameLocks::Held::~Held() {
    entry_->mutex.unlock();
    std::lock_guard lock(locks_.mutex_);
    if (--entry_->users == 0) locks_.entries_.erase(key_);
}

// The caller must keep the result in a named variable; a temporary lets go at the end of its
// statement.
NameLocks::Held NameLocks::hold(std::string_view region, std::string_view name) {
    return Held(*this, name_key(region, name));
}

std::size_t NameLocks::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// The base is built first, so `background` and `clock` here are its members, not those of the
// moved-from `parts`.
LambdaState::LambdaState(LambdaParts parts)
    : LambdaParts(std::move(parts)),
      events(std::make_shared<events::EventQueues>(background)),
      lost_calls(std::make_shared<LostCalls>(clock)) {}

std::string LambdaState::shown_arn(const Region& region, const FunctionRef& reference) const {
    return models::lambda::function_arn(region.name(), account, reference.name,
                                        reference.qualifier);
}

std::shared_ptr<const LambdaFunction> LambdaState::resolve(const Region& region,
                                                           const FunctionRef& reference) const {
    // The ARN is written only for the error: a lookup that finds the function makes no text.
    auto record = catalog.lookup(region.name(), reference.name);
    if (!record) throw errors::function_not_found(shown_arn(region, reference));
    const auto& configuration = catalog::resolve(*record, reference.qualifier);
    // Records never change once stored, so the configuration lives while the pointer does.
    return {std::move(record), &configuration};
}

void LambdaState::notice(const Region& region, const std::string& name) const {
    auto hub = observability.lock();
    if (!hub) return;
    hub->resource(region, "quoravin.lambda", "Function Configuration Changed",
                  {shown_arn(region, unqualified(name))}, nlohmann::json{{"functionName", name}});
}

pool::WarmPool& LambdaState::warm_pool() const {
    if (!pool) {
        throw AwsError("ServiceException", "Lambda has no container pool to run functions in",
                       500);
    }
    return *pool;
}

}  // namespace quoravin::services::lambda
