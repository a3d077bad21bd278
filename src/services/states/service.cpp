/*
 * Keeps state machines and their executions in a catalog and carries each started execution to its
 * recorded end. `start_execution` records the execution and submits `run`; a walk that parks for a
 * delay goes to the parking queue, one that parks for a task goes through `call`, and both return
 * to `run` with their resume point until `settle` records the outcome. A stop can come from
 * another thread at each of these steps, so it is recorded in the catalog first, and the stop
 * signal is checked again after every enqueue. Parsed definitions are cached by their text under a
 * mutex, which relies on the catalog being changed before the cache.
 */
#include "services/states/service.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "models/aws/arn.hpp"
#include "models/iam/arns.hpp"
#include "models/json/cursor.hpp"
#include "models/json/reader.hpp"
#include "models/states/arns.hpp"
#include "models/utf8.hpp"
#include "services/background/background.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/ids/id_source.hpp"
#include "services/observability/observability.hpp"
#include "services/states/calls.hpp"
#include "services/states/definition.hpp"
#include "services/states/parking.hpp"
#include "services/states/payload.hpp"
#include "services/states/task.hpp"

namespace quoravin::services::states::service {

namespace {

// Counted in code points, so 80 two-byte letters pass although they take 160 bytes.
constexpr std::size_t longest_name = 80;
// Counted in bytes, unlike the name length.
constexpr std::size_t shortest_role = 13;

// The 23 characters that no name may hold, besides controls and white space.
constexpr std::u32string_view refused_characters = U" \"#$%&*,/:;<>?[\\]^`{|}~";

bool refused_in_name(char32_t c) {
    // Covers the control characters below the space, DEL, and the second control block up to
    // U+009F.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    if (models::utf8::white_space(c)) return true;
    return refused_characters.find(c) != std::u32string_view::npos;
}

AwsError invalid_arn(std::string_view text) {
    return AwsError("InvalidArn", "Invalid Arn: '" + std::string(text) + "'", 400);
}

// The context object's "Execution" and "StateMachine" members.
nlohmann::json context_of(const Execution& execution, const StateMachine& machine,
                          const nlohmann::json& state_input) {
    // `Run::context_for` later adds the "State" member for each attempt; these two members stay
    // the same for the whole execution.
    return {
        {"Execution",
         {{"Id", execution.execution_arn},
          {"Input", state_input},
          {"Name", execution.name},
          {"RoleArn", machine.role_arn},
          {"StartTime", run::entered_time(execution.start_date)}}},
        {"StateMachine", {{"Id", machine.arn}, {"Name", machine.name}}},
    };
}

// A fault inside the service itself ends the execution as a failure naming it.
failure::Halt fault_of(std::string_view what) {
    // Built after the walk has ended, so no catcher of the definition gets to see this error.
    return failure::Halt::failed(
        failure::StateError(std::string(failure::names::runtime),
                            "The execution ended on an internal fault: " + std::string(what)));
}

}  // namespace

void valid_name(std::string_view name) {
    const auto refuse = [&] {
        return AwsError("InvalidName", "Invalid Name: '" + std::string(name) + "'", 400);
    };
    // Checked before decoding, because the lossy decoder accepts malformed bytes and the name
    // would then be judged by text the caller did not send.
    if (!models::utf8::valid(name)) throw refuse();
    const auto points = models::utf8::decode_lossy(name);
    if (points.empty() || points.size() > longest_name) throw refuse();
    for (const char32_t c : points) {
        if (refused_in_name(c)) throw refuse();
    }
}

void valid_role(std::string_view role) {
    // IAM is a global service, so its ARNs leave the region part empty; one with a region is
    // refused.
    const bool iam_arn =
        models::aws::installation_arn(role, "iam") && models::aws::arn_region(role).empty();
    if (role.size() < shortest_role || !iam_arn || role.find(":role/") == std::string_view::npos) {
        throw AwsError(
            "InvalidArn",
            "Invalid Arn: 'Resource type not valid in this context: " + std::string(role) + "'",
            400);
    }
}

void valid_arn(std::string_view arn, std::string_view kind) {
    // The resource is "<kind>:<name>" and may hold further ":"-parts.
    const auto parsed = models::aws::Arn::parse(arn);
    // For "stateMachine:Orders" the type is "stateMachine" and the id "Orders". An ARN of another
    // partition, service or kind gets the same error as text that is no ARN.
    if (!parsed || parsed->partition != models::aws::installation_partition ||
        parsed->service != "states" || !parsed->resource_id(":") ||
        parsed->resource_type(":") != kind) {
        throw invalid_arn(arn);
    }
}

AwsError invalid_definition(std::string_view message) {
    return AwsError("InvalidDefinition",
                    "Invalid State Machine Definition: '" + std::string(message) + "'", 400);
}

std::shared_ptr<const asl::Definition> valid_definition(std::string_view text) {
    try {
        // A definition error becomes the client's InvalidDefinition; other exceptions pass through
        // as they are.
        return asl::Definition::parse(text);
    } catch (const definition::Error& error) {
        throw invalid_definition(error.what());
    }
}

// What a running execution's task owns.
struct StepFunctions::Launch {
    std::string arn;
    // Shared with the cache, so updating or deleting the machine leaves a running execution on the
    // definition it started with.
    std::shared_ptr<const asl::Definition> definition;
    run::Run run;
    // Used by the first walk; a resumed one goes on from its resume point instead.
    nlohmann::json input;
};

namespace {

// The walks' or the calls' own pool: a stopping server does not wait for walks or calls still
// queued or running, whose executions stay as they are, as with a stop.
std::unique_ptr<background::ElasticPool> own_pool(const StepFunctionsParts& parts,
                                                  std::size_t threads) {
    // With a background given by the caller there is no own pool, and `runner_over` then falls
    // back to that background.
    if (parts.background) return nullptr;
    // A thread count of zero is raised to one, as a pool without threads would run nothing.
    return std::make_unique<background::ElasticPool>(background::ElasticPool::Limits{
        std::max<std::size_t>(threads, 1), std::chrono::milliseconds(10'000), false});
}

std::shared_ptr<background::Background> runner_over(
    const std::unique_ptr<background::ElasticPool>& pool,
    const std::shared_ptr<background::Background>& given) {
    if (pool) return std::make_shared<background::RuntimeBackground>(*pool);
    return given;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// `background_` reads `pool_`, `parking_` reads `pace_` and `background_`, and `calls_` reads
// `call_pool_`, so those must stay declared first. `parts.background` is read by several of these
// initialisers and therefore must not be moved from in one of them.
StepFunctions::StepFunctions(StepFunctionsParts parts)
    : account_(std::move(parts.account)),
      pool_(own_pool(parts, parts.walk_threads)),
      call_pool_(own_pool(parts, call_threads)),
      ids_(std::move(parts.ids)),
      clock_(std::move(parts.clock)),
      background_(runner_over(pool_, parts.background)),
      pace_(std::move(parts.pace)),
      threshold_(parts.parking_threshold),
      engine_(std::make_shared<engine::Engine>(std::move(parts.functions), pace_, clock_)),
      catalog_(std::make_shared<catalog::Catalog>(parts.limits)),
      parking_(std::make_shared<parking::ParkingQueue>(pace_, background_)),
      calls_(std::make_shared<calls::CallQueue>(runner_over(call_pool_, parts.background),
                                                parts.walk_threads)) {}

// The body runs before the members are destroyed, so both queues are told to stop while the pools
// and the engine still exist.
StepFunctions::~StepFunctions() {
    parking_->stop();
    calls_->stop();
}

StepFunctions& StepFunctions::with_messaging(std::shared_ptr<invocation::TopicPublisher> sns,
                                             std::shared_ptr<invocation::MessageQueues> sqs) {
    engine_->with_messaging(std::move(sns), std::move(sqs));
    return *this;
}

StepFunctions& StepFunctions::with_authority(
    std::shared_ptr<const engine::TaskAuthority> authority) {
    engine_->with_authority(std::move(authority));
    return *this;
}

void StepFunctions::start_parking() { parking_->start(); }

// The duration is not used.
void StepFunctions::stop(std::chrono::milliseconds) {
    // The queue's wait ends at once; the walks under way see the pace's stop.
    parking_->stop();
    calls_->stop();
}

// All checks come before the insertion, so a refused request leaves nothing in the catalog.
StateMachine StepFunctions::create_machine(const Region& region, NewMachine machine) const {
    valid_name(machine.name);
    auto definition = valid_definition(machine.definition);
    valid_role(machine.role_arn);
    const auto now = clock_->now();
    StateMachine record;
    record.arn = models::states::state_machine_arn(region.name(), account_, machine.name);
    record.name = std::move(machine.name);
    record.region = region;
    record.definition = std::move(machine.definition);
    record.role_arn = std::move(machine.role_arn);
    record.creation_date = now;
    record.update_date = now;
    record.machine_type = machine.machine_type;
    auto stored = catalog_->insert_machine(std::move(record));
    // Follows the insertion because `parsed` keeps a text only while the catalog says a machine
    // uses it; the definition parsed above is handed over to spare a second parse.
    parsed(stored.definition, std::move(definition));
    return stored;
}

StateMachine StepFunctions::update_machine(const Region& region, const std::string& arn,
                                           std::optional<std::string> definition,
                                           std::optional<std::string> role_arn) const {
    if (!definition && !role_arn) {
        throw AwsError("MissingRequiredParameter",
                       "Either the definition or the roleArn must be specified", 400);
    }
    valid_arn(arn, "stateMachine");
    // The result is dropped: the lookup is here to fail on an unknown machine before the new
    // definition and role are looked at.
    catalog_->machine(region, arn);
    std::shared_ptr<const asl::Definition> parsed_definition;
    if (definition) parsed_definition = valid_definition(*definition);
    if (role_arn) valid_role(*role_arn);
    // Receives the definition text that the update took out, which may have to leave the cache.
    std::string replaced;
    auto machine =
        catalog_->update_machine(region, arn, definition, role_arn, clock_->now(), &replaced);
    // An update of the role alone leaves the cache as it is. When the new text equals the old one,
    // `forget` finds it still in use and keeps the entry.
    if (parsed_definition) {
        parsed(*definition, std::move(parsed_definition));
        forget(replaced);
    }
    return machine;
}

void StepFunctions::delete_machine(const Region& region, const std::string& arn) const {
    valid_arn(arn, "stateMachine");
    // The machine is removed first, so `forget` drops the parsed definition unless another machine
    // has the same text.
    forget(catalog_->remove_machine(region, arn).definition);
}

StateMachine StepFunctions::machine(const Region& region, const std::string& arn) const {
    valid_arn(arn, "stateMachine");
    return catalog_->machine(region, arn);
}

std::vector<StateMachine> StepFunctions::machines(const Region& region) const {
    return catalog_->machines(region);
}

Execution StepFunctions::execution(const Region& region, const std::string& arn) const {
    valid_arn(arn, "execution");
    return catalog_->execution(region, arn);
}

std::vector<Execution> StepFunctions::executions(const Region& region,
                                                 const std::string& machine_arn,
                                                 std::optional<ExecutionStatus> status) const {
    valid_arn(machine_arn, "stateMachine");
    // The listing below is not given the region, so this lookup is what ties the machine to it.
    catalog_->machine(region, machine_arn);
    return catalog_->executions(machine_arn, status);
}

catalog::ExecutionPage StepFunctions::executions(const Region& region,
                                                 const std::string& machine_arn,
                                                 std::optional<ExecutionStatus> status,
                                                 std::size_t offset, std::size_t count) const {
    valid_arn(machine_arn, "stateMachine");
    catalog_->machine(region, machine_arn);
    return catalog_->executions(machine_arn, status, offset, count);
}

std::vector<HistoryEvent> StepFunctions::history(const Region& region,
                                                 const std::string& arn) const {
    valid_arn(arn, "execution");
    return catalog_->journal(region, arn)->events();
}

HistoryPage StepFunctions::history(const Region& region, const std::string& arn, std::size_t offset,
                                   std::size_t count, bool reverse) const {
    valid_arn(arn, "execution");
    const auto journal = catalog_->journal(region, arn);
    HistoryPage page;
    // The size of the whole journal, not of the page, so that a caller can tell whether more
    // events follow.
    page.total = journal->size();
    page.events = journal->events(offset, count, reverse);
    return page;
}

namespace {

// Whose share of the running bounds a start takes (catalog::Entry::holder).
std::string holder_of(std::string_view caller, const std::string& account,
                      const std::string& role_arn) {
    // Without a caller the start counts towards the machine's role; the account's root gets the
    // empty holder.
    if (caller.empty()) return role_arn;
    if (caller == models::iam::root_arn(account)) return {};
    // An assumed role's session ARN ends "assumed-role/ROLE/SESSION": every session of the
    // role together.
    if (const auto arn = models::aws::Arn::parse(caller);
        arn && arn->resource_type() == "assumed-role") {
        // The search starts behind "assumed-role/", at the role's name, and finds the slash that
        // ends it: "...:assumed-role/R/S" is cut to "...:assumed-role/R". Without a session part
        // nothing is found and the whole ARN is kept.
        const auto end = caller.find('/', caller.size() - arn->resource.size() +
                                              std::string_view("assumed-role/").size());
        return std::string(caller.substr(0, end));
    }
    return std::string(caller);
}

}  // namespace

// Checks the machine, input and name, records the execution as running and queues its first walk.
// It returns the record without waiting for the walk, so later progress has to be read through
// `execution` or `history`.
Execution StepFunctions::start_execution(const Region& region, const std::string& machine_arn,
                                         std::optional<std::string> name,
                                         std::optional<std::string> input,
                                         std::string_view caller) const {
    valid_arn(machine_arn, "stateMachine");
    const auto machine = catalog_->machine(region, machine_arn);
    std::string text = input ? std::move(*input) : std::string("{}");
    // Measures the text as sent, white space included, and does so before parsing, so an oversized
    // input is not parsed at all.
    if (text.size() > payload::max_payload_bytes) {
        throw AwsError("InvalidExecutionInput",
                       "Invalid State Machine Execution Input: 'the input is " +
                           std::to_string(text.size()) + " bytes, more than the maximum of " +
                           std::to_string(payload::max_payload_bytes) + "'",
                       400);
    }
    nlohmann::json value;
    try {
        value = models::json::parse(text);
    } catch (const models::json::SyntaxError& error) {
        throw AwsError("InvalidExecutionInput",
                       "Invalid State Machine Execution Input: '" + error.text() + "'", 400);
    }
    // A generated name passes the same check as a given one.
    std::string execution_name = name ? std::move(*name) : ids_->uuid();
    valid_name(execution_name);

    Execution execution;
    execution.execution_arn = models::states::execution_arn(machine.region.name(), account_,
                                                            machine.name, execution_name);
    execution.name = std::move(execution_name);
    execution.state_machine_arn = machine.arn;
    execution.region = machine.region;
    execution.input = std::move(text);
    execution.start_date = clock_->now();
    execution.status = ExecutionStatus::Running;

    // Taken before the insertion, so a failure here leaves no execution recorded as running
    // without a walk.
    auto definition = parsed(machine.definition);
    auto journal = std::make_shared<journal::Journal>(clock_);
    auto stop = std::make_shared<loops::Completion>();
    auto started = journal::with_data({{"roleArn", machine.role_arn}}, "input", value);
    // The catalog entry and the Run below share this journal and this stop signal; that is how a
    // stop made through the catalog reaches the walk, and how `history` sees events as they are
    // written.
    catalog::Entry entry{execution, journal, stop};
    entry.holder = holder_of(caller, account_, machine.role_arn);
    auto inserted = catalog_->insert_execution(std::move(entry), std::move(started));
    // The execution was already there, so its record is returned and no second walk is started.
    if (!inserted.is_new) return inserted.execution;

    // Braced initialisers are evaluated from left to right, so `context_of` reads `value` before
    // the last member moves it away. The final `true` makes Task calls park, which is what brings
    // them to `call`.
    auto launch = std::make_shared<Launch>(
        Launch{execution.execution_arn, std::move(definition),
               run::Run{machine.region.name(), context_of(execution, machine, value),
                        machine.role_arn, std::move(journal), std::move(stop), threshold_, true},
               std::move(value)});
    // Holds the service by a shared pointer, so it stays alive until this first walk has run.
    // `shared_from_this` requires the service itself to be owned by a shared pointer.
    background_->submit_correlated(
        [self = shared_from_this(), launch = std::move(launch)] { self->run(launch, {}); });
    return inserted.execution;
}

Execution StepFunctions::stop_execution(const Region& region, const std::string& arn,
                                        std::optional<std::string> error,
                                        std::optional<std::string> cause) const {
    valid_arn(arn, "execution");
    auto stopped = catalog_->stop(region, arn, std::move(error), std::move(cause), clock_->now());
    // Without a change there is nothing to take from the queues, and no second event is sent for
    // the same end.
    if (stopped.changed) {
        // A parked walk leaves the queue now, and a call that waits its turn; a walk under way
        // sees the stop signal, and a call under way has its answer dropped.
        parking_->take(arn);
        calls_->take(arn);
        report(stopped.execution);
    }
    return stopped.execution;
}

void StepFunctions::start(std::string_view region, std::string_view state_machine_arn,
                          const nlohmann::json& state_input) const {
    // The value is written as text and parsed again, so input from this path meets the same size
    // and syntax checks as a client's.
    start_execution(Region(std::string(region)), std::string(state_machine_arn), std::nullopt,
                    payload::compact(state_input));
}

// Returns the parsed form of `text`, from the cache when it is there. `known` is a tree the caller
// has already parsed from the same text, used in place of parsing it again.
std::shared_ptr<const asl::Definition> StepFunctions::parsed(
    const std::string& text, std::shared_ptr<const asl::Definition> known) const {
    // Held through the parse and the catalog check, so `forget` cannot run between the check and
    // the insertion.
    const std::lock_guard lock(definitions_mutex_);
    const auto found = definitions_.find(text);
    // An entry already stored wins over `known`, so machines with equal text share one tree.
    if (found != definitions_.end()) return found->second;
    // Only definitions that passed the checks are stored, so this parses.
    auto definition = known ? std::move(known) : valid_definition(text);
    // A machine changed or deleted meanwhile leaves nothing behind: what no machine has is not
    // kept (the callers store the machine first).
    if (catalog_->uses_definition(text)) definitions_.emplace(text, definition);
    return definition;
}

void StepFunctions::forget(const std::string& text) const {
    const std::lock_guard lock(definitions_mutex_);
    const auto found = definitions_.find(text);
    // The catalog is asked again under the lock, because another machine may have the same text.
    // Executions under way keep the tree through their own pointer.
    if (found != definitions_.end() && !catalog_->uses_definition(text)) definitions_.erase(found);
}

std::size_t StepFunctions::parsed_definitions() const {
    const std::lock_guard lock(definitions_mutex_);
    return definitions_.size();
}

// Makes one walk, from the start or from a resume point, and then either hands the launch to a
// queue or settles the execution. An execution that parks several times passes through here once
// for each stretch.
void StepFunctions::run(std::shared_ptr<Launch> launch,
                        std::optional<failure::ResumePoint> resume) const {
    // A starting value for the variable; the walk's result or a fault replaces it.
    engine::Walked outcome = failure::Halt::interrupted();
    try {
        outcome = resume ? engine_->walk(*launch->definition, launch->run, std::move(*resume))
                         : engine_->walk(*launch->definition, launch->run, launch->input);
    } catch (const std::exception& fault) {
        outcome = fault_of(fault.what());
    } catch (...) {
        outcome = fault_of("an exception of unknown type");
    }
    if (const auto* halt = std::get_if<failure::Halt>(&outcome)) {
        if (const auto* point = halt->parked_at()) {
            // A point with a call goes to the call queue, any other waits until its time. Both
            // return before `settle`, so the execution stays recorded as running.
            if (point->call) {
                call(std::move(launch), *point);
                return;
            }
            // A wait can be long, so the parked task holds the service weakly and does nothing if
            // the service is gone by then.
            std::weak_ptr<const StepFunctions> self = weak_from_this();
            parking_->park(launch->arn, point->until,
                           background::correlated([self, launch, point = *point]() mutable {
                               if (const auto service = self.lock()) {
                                   service->run(launch, std::move(point));
                               }
                           }));
            // A stop between the walk's last check and the park takes it out here.
            if (launch->run.stop->finished()) parking_->take(launch->arn);
            return;
        }
    }
    settle(launch->arn, outcome);
}

void StepFunctions::call(std::shared_ptr<Launch> launch, failure::ResumePoint point) const {
    std::weak_ptr<const StepFunctions> self = weak_from_this();
    // The signal is kept aside with the key for the check after the submission.
    const auto stop = launch->run.stop;
    const auto key = launch->arn;
    // The execution's ARN is the key under which `take` finds the call again; the role it runs as
    // goes along as the first argument.
    calls_->submit(launch->run.role_arn, key,
                   background::correlated([self, launch, point = std::move(point)]() mutable {
                       // Stopped before its turn came, or the process stops: the call is never
                       // made.
                       if (launch->run.stop->finished()) return;
                       // The pointer locked here is released at the end of this statement, so a
                       // slow call does not keep the service alive while it is made.
                       if (const auto service = self.lock(); !service || service->pace_->stopping())
                           return;
                       // Nothing is returned here: the point carries the call, so the walk resumed
                       // with that point finds the answer there.
                       point.call->make();
                       // Stopped while the call was under way: its answer is dropped, nothing
                       // recorded.
                       if (launch->run.stop->finished()) return;
                       // Locked anew, since the service may have gone away during the call.
                       const auto service = self.lock();
                       if (!service) return;
                       // The walk goes on in the walks' background, so the thread that made the
                       // call is free for the next one.
                       service->background_->submit(background::correlated(
                           [self, launch, point = std::move(point)]() mutable {
                               if (const auto service = self.lock())
                                   service->run(launch, std::move(point));
                           }));
                   }));
    // A stop between the walk's last check and the submission takes it out here.
    if (stop->finished()) calls_->take(key);
}

void StepFunctions::settle(const std::string& arn, const engine::Walked& outcome) const {
    // An event is sent only when the catalog returns an execution; without one the outcome changed
    // nothing to report.
    if (const auto settled = catalog_->settle(arn, outcome, clock_->now())) report(*settled);
}

// Called after the catalog has recorded a stop or an outcome, so the status sent is the stored
// one.
void StepFunctions::report(const Execution& execution) const {
    observability::committed(execution.region, "states", {execution.execution_arn},
                             {{"status", models::states::status_name(execution.status)}});
}

}  // namespace quoravin::services::states::service
