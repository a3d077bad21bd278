// The invocation operations of the Lambda service: synchronous, queued ("Event") and dry runs,
// and the FunctionInvocation interface other services call.
#include <nlohmann/json.hpp>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/execution_roles.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/invocations.hpp"
#include "services/lambda/outcome.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::lambda {

namespace {

using models::lambda::ImagePackage;
using models::lambda::ZipPackage;

std::int64_t now_ms(const clock::Clock& clock) { return clock::millis(clock.now()); }

// FunctionRef::parse yields either an error text or a reference; the text becomes a validation
// exception here, so both callers below go on with a usable reference. No separate qualifier is
// passed, so any version has to be part of `function` itself.
FunctionRef parsed_reference(std::string_view function) {
    auto parsed = FunctionRef::parse(function, std::nullopt);
    if (auto* error = std::get_if<std::string>(&parsed)) throw errors::validation(std::move(*error));
    return std::get<FunctionRef>(std::move(parsed));
}

}  // namespace

// Built purely from the configuration and the runtime-to-image table, so it starts nothing and
// dry_run can use it as a check. It adds no credentials: prepare passes the result through
// roles().credentialed, while invoke_with_environment relies on the variables its caller gives.
pool::RuntimeTarget Invocations::target(const LambdaFunction& function) const {
    pool::RuntimeTarget target;
    target.function = function.arn;
    target.version = function.version;
    target.revision = function.revision_id;
    target.timeout = std::chrono::seconds(function.timeout);

    std::string image;
    const auto* zip = std::get_if<ZipPackage>(&function.code);
    if (zip) {
        // Has to come before the lookup below, which dereferences the optional runtime.
        if (!function.runtime) {
            throw errors::invalid_parameter(
                "Runtime and Handler are mandatory parameters for functions created with "
                "deployment packages.");
        }
        auto found = state_.runtimes.find(*function.runtime);
        if (found == state_.runtimes.end()) {
            throw errors::invalid_parameter("The runtime parameter of " + *function.runtime +
                                            " is not supported by this installation.");
        }
        image = found->second;
    } else {
        // An image function brings its own code and start command, so it needs no runtime entry
        // and skips the mount and handler steps further down.
        image = std::get<ImagePackage>(function.code).resolved_image_uri;
    }
    auto spec = clients::containers::ContainerSpec::make(invoke::container_name(function),
                                                         std::move(image));
    spec.env = invoke::environment(function);
    // The version is appended to the ARN, so containers of two versions of one function carry
    // different labels: an ARN ending in "function:f" with version "3" gives "function:f:3".
    spec.labels.emplace_back("quoravin.lambda.function", function.arn + ":" + function.version);
    spec.memory_mb = function.memory_size;
    if (zip) {
        spec.mounts.push_back(clients::containers::Mount{zip->directory, "/var/task", true});
        // The handler is the whole command, a single argument. Without a handler the command stays
        // as ContainerSpec::make left it.
        if (function.handler) spec.command = {*function.handler};
    }
    target.spec = std::move(spec);
    return target;
}

Invocations::Prepared Invocations::prepare(const Region& region, const FunctionRef& reference,
                                 std::string_view payload, const std::string& request_id) const {
    Prepared prepared;
    // The payload is checked before the lookup, so a malformed body is reported even when the
    // function does not exist.
    prepared.event = invoke::event_of(payload);
    prepared.function = lambda_.functions().resolve(region, reference);
    prepared.target = lambda_.roles().credentialed(*prepared.function, target(*prepared.function));
    // A caller's request id is passed on unchanged and a new one is drawn only for an empty id.
    // The ARN header is made from the reference as the caller gave it, not from the resolved
    // record.
    prepared.headers = {
        {"Lambda-Runtime-Aws-Request-Id", request_id.empty() ? state_.ids->uuid() : request_id},
        {"Lambda-Runtime-Invoked-Function-Arn", state_.shown_arn(region, reference)}};
    return prepared;
}

models::lambda::InvocationResult Invocations::invoke(const Region& region,
                                                const FunctionRef& reference,
                                                std::string_view payload, bool log_tail,
                                                const std::string& request_id) const {
    auto prepared = prepare(region, reference, payload, request_id);
    auto& pool = state_.warm_pool();
    // `prepared` shares ownership of the record, so name, version and timeout stay valid and
    // consistent for the whole run even if the function is updated or deleted meanwhile.
    const auto& function = *prepared.function;
    // Output is collected when either the caller wants the tail or a log destination is set; with
    // neither, the pool is told not to collect it.
    auto exchange =
        pool.invoke(prepared.target, prepared.event, log_tail || state_.logs, prepared.headers);
    invoke::capture_logs(state_.logs.get(), region.name(), function.name, function.version,
                         now_ms(*state_.clock), exchange.log);
    // The log may have been collected for the destination alone. It is dropped after capture_logs
    // has read it and before the result is built, so a caller who did not ask for a tail gets
    // none.
    if (!log_tail) exchange.log.reset();
    return outcome::invocation_result(std::move(exchange), function.timeout, function.version);
}

models::lambda::InvocationResult Invocations::invoke_call(const Region& region,
                                                     const FunctionRef& reference,
                                                     std::string_view payload, bool log_tail,
                                                     const std::string& request_id,
                                                     const std::string& call) const {
    if (call.empty()) return invoke(region, reference, payload, log_tail, request_id);
    // The call id is joined to the ARN, so the same id used against two functions makes two
    // separate entries. The line break keeps the two parts apart.
    const auto key = state_.shown_arn(region, reference) + "\n" + call;
    if (auto error = state_.lost_calls->lost(key)) throw *std::move(error);
    try {
        // Only RuntimeLost is remembered. Any other exception passes through without a trace, so a
        // later attempt with the same call id runs the function again.
        return invoke(region, reference, payload, log_tail, request_id);
    } catch (const pool::RuntimeLost& lost) {
        state_.lost_calls->remember(key, lost);
        throw;
    }
}

models::lambda::InvocationResult Invocations::invoke_with_environment(
    const Region& region, const FunctionRef& reference, std::string_view payload,
    const std::vector<std::pair<std::string, std::string>>& environment) const {
    const auto event = invoke::event_of(payload);
    const auto function = lambda_.functions().resolve(region, reference);
    auto target = this->target(*function);
    auto& variables = target.spec.env;
    // Removing the old entries before appending leaves one value per given name. With A=1, B=2 and
    // a given B=3, C=4, the list becomes A=1, B=3, C=4.
    std::erase_if(variables, [&](const auto& variable) {
        return std::any_of(environment.begin(), environment.end(),
                           [&](const auto& given) { return given.first == variable.first; });
    });
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Its own slot in the pool: no other invocation shares the container or its credentials.
    const auto unique = state_.ids->uuid();
    target.spec.name += "-" + unique;
    // The function key gets the suffix too because retire below selects by it: with the plain ARN
    // it would also take the containers that ordinary invocations use. The record itself is
    // untouched, since `target` is a local copy.
    target.function += "#" + unique;
    target.revision += "-" + unique;
    const clients::invocation_channel::Headers headers = {
        {"Lambda-Runtime-Aws-Request-Id", state_.ids->uuid()},
        {"Lambda-Runtime-Invoked-Function-Arn", state_.shown_arn(region, reference)}};
    auto& warm = state_.warm_pool();
    pool::RuntimeExchange exchange;
    try {
        exchange = warm.invoke(target, event, static_cast<bool>(state_.logs), headers);
    } catch (...) {
        // The container is retired on failure as well as on success, since no later invocation can
        // have this key and reuse it. The exception then goes on unchanged.
        warm.retire(target.function, std::nullopt);
        throw;
    }
    warm.retire(target.function, std::nullopt);
    invoke::capture_logs(state_.logs.get(), region.name(), function->name, function->version,
                         now_ms(*state_.clock), exchange.log);
    // Collected just for the destination, so the result never carries a log tail.
    exchange.log.reset();
    return outcome::invocation_result(std::move(exchange), function->timeout, function->version);
}

std::string Invocations::dry_run(const Region& region, const FunctionRef& reference,
                            std::string_view payload) const {
    // Called only for its exception on a malformed payload; the returned text is not needed.
    invoke::event_of(payload);
    auto function = lambda_.functions().resolve(region, reference);
    // Also called just for its checks: a zip function with no runtime, or an unsupported one,
    // fails here as it would in a real run. No credentials are requested.
    target(*function);
    return function->version;
}

std::string Invocations::invoke_event(const Region& region, const FunctionRef& reference,
                                 std::string_view payload, const std::string& request_id) const {
    // Runs on the caller's thread, so payload, lookup and runtime errors reach the caller instead
    // of being lost in the queue. The queued run uses the configuration as resolved now, even if
    // "$LATEST" changes before it starts.
    auto prepared = prepare(region, reference, payload, request_id);
    auto pool = state_.pool;
    if (!pool) state_.warm_pool();  // throws the missing-pool error
    // The hub is held weakly by the state, so it may be gone; the process-wide observer is then
    // tried. That can be null too, hence the test before the notice is sent.
    std::shared_ptr<const observability::Observability> hub = state_.observability.lock();
    if (!hub) hub = observability::observer();

    // Version, key and size are copied out first because `prepared` is moved into the task below
    // and must not be read afterwards.
    const auto version = prepared.function->version;
    const auto key = prepared.target.function + "\n" + prepared.target.version;
    const auto bytes = prepared.event.size();
    // The task owns or shares all it uses and does not capture `this`, so it can run after this
    // call has returned and does not depend on this object's lifetime.
    state_.events->push(key, bytes,
                  [pool, logs = state_.logs, clock = state_.clock, hub, region,
                   prepared = std::move(prepared)]() mutable {
                      const auto& function = *prepared.function;
                      // Starts as true so that an AwsError anywhere before the result is read
                      // counts as a failure. Only a finished run without a function error clears
                      // it.
                      bool failed = true;
                      try {
                          auto exchange = pool->invoke(prepared.target, prepared.event,
                                                       static_cast<bool>(logs), prepared.headers);
                          // Taken out before `exchange` is moved into the result, because
                          // capture_logs still needs it afterwards.
                          auto log = std::move(exchange.log);
                          auto result = outcome::invocation_result(
                              std::move(exchange), function.timeout, function.version);
                          failed = result.function_error.has_value();
                          invoke::capture_logs(logs.get(), region.name(), function.name,
                                               function.version, clock::millis(clock->now()), log);
                      } catch (const AwsError&) {
                          // The container did not start or the runtime failed: a failed outcome.
                      }
                      if (hub) {
                          hub->resource(region, "quoravin.lambda",
                                        "Asynchronous Invocation Completed", {function.arn},
                                        nlohmann::json{{"outcome", failed ? "failure" : "success"}});
                      }
                  });
    return version;
}

invocation::FunctionOutcome Invocations::invoke(std::string_view region, std::string_view function,
                                           const nlohmann::json& event) const {
    // The `replace` handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw. The text is compact, with no indentation.
    const auto payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto reference = parsed_reference(function);
    return outcome::function_outcome(invoke(Region(std::string(region)), reference, payload, false));
}

// Returns once the event is queued, and the version that invoke_event reports is dropped. Errors
// of the reference, the checks or a full queue still reach the caller; the outcome of the run does
// not.
void Invocations::invoke_async(std::string_view region, std::string_view function,
                          const nlohmann::json& event) const {
    const auto payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto reference = parsed_reference(function);
    invoke_event(Region(std::string(region)), reference, payload);
}

}  // namespace quoravin::services::lambda
