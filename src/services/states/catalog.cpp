#include "services/states/catalog.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "services/states/task.hpp"

namespace quoravin::services::states::catalog {

namespace {

AwsError machine_exists(std::string_view arn) {
    return AwsError("StateMachineAlreadyExists",
                    "State Machine Already Exists: '" + std::string(arn) + "'", 400);
}

AwsError execution_exists(std::string_view arn) {
    return AwsError("ExecutionAlreadyExists",
                    "Execution Already Exists: '" + std::string(arn) + "'", 400);
}

// The "error" and "cause" members of a final event, each only when present.
nlohmann::json error_details(const std::optional<std::string>& error,
                             const std::optional<std::string>& cause) {
    auto details = nlohmann::json::object();
    if (error) details["error"] = *error;
    if (cause) details["cause"] = *cause;
    return details;
}

// A text that counts as absent when it is empty.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

AwsError machine_missing(std::string_view arn) {
    return AwsError("StateMachineDoesNotExist",
                    "State Machine Does Not Exist: '" + std::string(arn) + "'", 400);
}

AwsError execution_missing() {
    return AwsError("ExecutionDoesNotExist", "Execution does not exist", 400);
}

AwsError execution_limit(std::size_t running) {
    return AwsError("ExecutionLimitExceeded",
                    "The maximum number of running executions (" + std::to_string(running) +
                        ") has been reached",
                    400);
}

Catalog::Catalog(Limits limits) : limits_(limits) {
    limits_.running = std::max<std::size_t>(limits_.running, 1);
    limits_.ended_per_machine = std::max<std::size_t>(limits_.ended_per_machine, 1);
    limits_.ended = std::max<std::size_t>(limits_.ended, 1);
}

StateMachine Catalog::insert_machine(StateMachine machine) {
    const std::lock_guard lock(mutex_);
    // The account is the installation's, so one region and name make one ARN.
    const auto found = machines_.find(machine.arn);
    if (found != machines_.end()) {
        const auto& stored = found->second;
        if (stored.definition == machine.definition && stored.role_arn == machine.role_arn) {
            return stored;
        }
        throw machine_exists(stored.arn);
    }
    const auto& stored = machines_.emplace(machine.arn, std::move(machine)).first->second;
    return stored;
}

StateMachine Catalog::update_machine(const Region& region, std::string_view arn,
                                     const std::optional<std::string>& definition,
                                     const std::optional<std::string>& role_arn,
                                     models::states::Time now) {
    const std::lock_guard lock(mutex_);
    const auto found = machines_.find(arn);
    if (found == machines_.end() || found->second.region != region) throw machine_missing(arn);
    auto& machine = found->second;
    if (definition) machine.definition = *definition;
    if (role_arn) machine.role_arn = *role_arn;
    machine.update_date = now;
    return machine;
}

void Catalog::remove_machine(const Region& region, std::string_view arn) {
    const std::lock_guard lock(mutex_);
    const auto found = machines_.find(arn);
    if (found == machines_.end() || found->second.region != region) throw machine_missing(arn);
    machines_.erase(found);
}

StateMachine Catalog::machine(const Region& region, std::string_view arn) const {
    const std::lock_guard lock(mutex_);
    const auto found = machines_.find(arn);
    if (found == machines_.end() || found->second.region != region) throw machine_missing(arn);
    return found->second;
}

std::vector<StateMachine> Catalog::machines(const Region& region) const {
    const std::lock_guard lock(mutex_);
    std::vector<StateMachine> out;
    for (const auto& [arn, machine] : machines_) {
        if (machine.region == region) out.push_back(machine);
    }
    return out;
}

Inserted Catalog::insert_execution(Entry entry, nlohmann::json started) {
    const std::lock_guard lock(mutex_);
    const auto& arn = entry.execution.execution_arn;
    if (const auto found = executions_.find(arn); found != executions_.end()) {
        const auto& existing = found->second.execution;
        if (existing.status == ExecutionStatus::Running &&
            existing.input == entry.execution.input) {
            return {existing, false};
        }
        throw execution_exists(arn);
    }
    if (running_ >= limits_.running) throw execution_limit(limits_.running);
    ++running_;
    // Recorded before any stop can find the entry, so it is always event 1.
    entry.journal->record("ExecutionStarted", std::move(started));
    by_machine_[entry.execution.state_machine_arn].push_back(arn);
    auto copy = entry.execution;
    auto key = arn;
    executions_.emplace(std::move(key), std::move(entry));
    return {std::move(copy), true};
}

Stopped Catalog::stop(const Region& region, std::string_view arn, std::optional<std::string> error,
                      std::optional<std::string> cause, Time now) {
    const std::lock_guard lock(mutex_);
    const auto found = executions_.find(arn);
    if (found == executions_.end() || found->second.execution.region != region) {
        throw execution_missing();
    }
    auto& entry = found->second;
    if (entry.execution.status != ExecutionStatus::Running) return {entry.execution, false};
    entry.journal->record("ExecutionAborted", error_details(error, cause));
    entry.execution.error = std::move(error);
    entry.execution.cause = std::move(cause);
    entry.execution.stop_date = now;
    entry.execution.status = ExecutionStatus::Aborted;
    entry.stop_signal->finish();
    Stopped stopped{entry.execution, true};
    ended(entry);
    return stopped;
}

std::optional<Execution> Catalog::settle(std::string_view arn, const engine::Walked& outcome,
                                         Time now) {
    const auto* output = std::get_if<nlohmann::json>(&outcome);
    const failure::StateError* failed = nullptr;
    if (!output) {
        failed = std::get<failure::Halt>(outcome).failure();
        // A stop recorded its own end; an interrupted walk (the process is stopping) none.
        if (!failed) return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    const auto found = executions_.find(arn);
    if (found == executions_.end() || found->second.execution.status != ExecutionStatus::Running) {
        return std::nullopt;
    }
    auto& entry = found->second;
    auto& execution = entry.execution;
    if (output) {
        entry.journal->record("ExecutionSucceeded",
                              journal::with_data(nlohmann::json::object(), "output", *output));
        execution.output = task::compact(*output);
        execution.status = ExecutionStatus::Succeeded;
    } else {
        execution.error = unless_empty(failed->error);
        execution.cause = unless_empty(failed->cause);
        entry.journal->record("ExecutionFailed", error_details(execution.error, execution.cause));
        execution.status = ExecutionStatus::Failed;
    }
    execution.stop_date = now;
    auto settled = execution;
    ended(entry);
    return settled;
}

std::size_t Catalog::running() const {
    const std::lock_guard lock(mutex_);
    return running_;
}

void Catalog::ended(Entry& entry) {
    --running_;
    entry.ended = ++last_ended_;
    ended_.emplace(entry.ended, entry.execution.execution_arn);
    auto& of_machine = ended_by_machine_[entry.execution.state_machine_arn];
    of_machine.push_back(entry.ended);
    // Each end adds one, so at most one leaves per bound; the newest never does, since every
    // limit is at least 1.
    if (of_machine.size() > limits_.ended_per_machine) evict(of_machine.front());
    if (ended_.size() > limits_.ended) evict(ended_.begin()->first);
}

void Catalog::evict(std::uint64_t order) {
    const auto listed = ended_.find(order);
    if (listed == ended_.end()) return;
    const std::string arn = std::move(listed->second);
    ended_.erase(listed);
    const auto found = executions_.find(arn);
    if (found == executions_.end()) return;
    const std::string machine_arn = found->second.execution.state_machine_arn;
    executions_.erase(found);
    if (const auto orders = ended_by_machine_.find(machine_arn);
        orders != ended_by_machine_.end()) {
        orders->second.pop_front();
        if (orders->second.empty()) ended_by_machine_.erase(orders);
    }
    if (const auto started = by_machine_.find(machine_arn); started != by_machine_.end()) {
        auto& arns = started->second;
        if (const auto at = std::find(arns.begin(), arns.end(), arn); at != arns.end()) {
            arns.erase(at);
        }
        if (arns.empty()) by_machine_.erase(started);
    }
}

const Entry* Catalog::entry_of(const Region& region, std::string_view arn) const {
    const auto found = executions_.find(arn);
    if (found == executions_.end() || found->second.execution.region != region) {
        throw execution_missing();
    }
    return &found->second;
}

Execution Catalog::execution(const Region& region, std::string_view arn) const {
    const std::lock_guard lock(mutex_);
    return entry_of(region, arn)->execution;
}

std::vector<Execution> Catalog::executions(std::string_view machine_arn,
                                           std::optional<ExecutionStatus> status) const {
    return executions(machine_arn, status, 0, static_cast<std::size_t>(-1)).executions;
}

ExecutionPage Catalog::executions(std::string_view machine_arn,
                                  std::optional<ExecutionStatus> status, std::size_t offset,
                                  std::size_t count) const {
    const std::lock_guard lock(mutex_);
    ExecutionPage page;
    const auto found = by_machine_.find(machine_arn);
    if (found == by_machine_.end()) return page;
    const auto& arns = found->second;
    // Position p of the newest-first order is arns[size - 1 - p].
    for (auto position = offset; position < arns.size(); ++position) {
        if (page.executions.size() == count) {
            page.next = position;
            break;
        }
        const auto& execution =
            executions_.find(arns[arns.size() - 1 - position])->second.execution;
        if (!status || execution.status == *status) page.executions.push_back(execution);
    }
    return page;
}

std::shared_ptr<journal::Journal> Catalog::journal(const Region& region,
                                                   std::string_view arn) const {
    const std::lock_guard lock(mutex_);
    return entry_of(region, arn)->journal;
}

}  // namespace quoravin::services::states::catalog
