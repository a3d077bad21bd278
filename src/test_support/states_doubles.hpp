// Doubles for Step Functions tests: functions whose outcomes a test scripts per function
// reference (a payload, a function error or an AwsError, taken in order, the last one kept), a
// queue service and a topic publisher that note every call (region, target, input) and answer
// what the test set, a task authority that refuses one action, and a bench that puts them
// together with an engine, a ManualPace and one run. Safe for the threads of one test.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/topic_publisher.hpp"
#include "services/loops/completion.hpp"
#include "services/loops/pace.hpp"
#include "services/states/asl.hpp"
#include "services/states/engine.hpp"
#include "services/states/journal.hpp"
#include "services/states/run.hpp"

namespace quoravin::test_support {

struct NotedCall {
    std::string region;
    std::string target;
    nlohmann::json input;
};

class ScriptedFunctions final : public services::invocation::FunctionInvocation {
  public:
    using Outcome =
        std::variant<services::invocation::Returned, services::invocation::FunctionError, AwsError>;

    // Adds the next outcomes of `function` (the reference exactly as a caller passes it).
    ScriptedFunctions& script(std::string function, std::vector<Outcome> outcomes) {
        std::lock_guard lock(mutex_);
        auto& queue = scripts_[std::move(function)];
        queue.insert(queue.end(), outcomes.begin(), outcomes.end());
        return *this;
    }

    // An unscripted function does not exist, as Lambda says.
    services::invocation::FunctionOutcome invoke(std::string_view region, std::string_view function,
                                                 const nlohmann::json& event) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(region), std::string(function), event});
        auto found = scripts_.find(std::string(function));
        if (found == scripts_.end() || found->second.empty())
            throw AwsError("ResourceNotFoundException",
                           "Function not found: " + std::string(function), 404);
        Outcome outcome = found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
        if (auto* error = std::get_if<AwsError>(&outcome)) throw *error;
        if (auto* returned = std::get_if<services::invocation::Returned>(&outcome))
            return *returned;
        return std::get<services::invocation::FunctionError>(outcome);
    }
    void invoke_async(std::string_view, std::string_view, const nlohmann::json&) const override {
        throw std::logic_error("Step Functions never invokes asynchronously");
    }

    std::vector<NotedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::deque<Outcome>> scripts_;
    mutable std::vector<NotedCall> calls_;
};

// The calls a recording double noted, in order, and the error it answers them with while a
// test sets `refuse`.
class NotedCalls {
  public:
    std::vector<NotedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<AwsError> refuse;

  protected:
    // Notes the call, then throws `refuse` when set; how many calls are noted, this one too.
    std::size_t note(std::string_view region, std::string target, const nlohmann::json& input) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(region), std::move(target), input});
        if (refuse) throw *refuse;
        return calls_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<NotedCall> calls_;
};

// SendMessage answers {"MessageId": "m-N", "MD5OfMessageBody": ...} unless `refuse` is set.
class RecordingTaskQueues final : public services::invocation::MessageQueues, public NotedCalls {
  public:
    nlohmann::json send(std::string_view region, std::string_view queue,
                        const nlohmann::json& input) override {
        const auto n = note(region, std::string(queue), input);
        return {{"MD5OfMessageBody", "md5"}, {"MessageId", "m-" + std::to_string(n)}};
    }
    std::string resolve_url_for_arn(std::string_view, std::string_view arn) override {
        return std::string(arn);
    }
    nlohmann::json execute(std::string_view, std::string_view operation,
                           const nlohmann::json&) override {
        throw std::logic_error("unexpected SQS operation " + std::string(operation));
    }
};

// Publish answers {"MessageId": "p-N"} unless `refuse` is set; the target noted is the TopicArn.
class RecordingTaskTopics final : public services::invocation::TopicPublisher, public NotedCalls {
  public:
    nlohmann::json publish(std::string_view region, const nlohmann::json& input) override {
        const auto n = note(region, input.value("TopicArn", ""), input);
        return {{"MessageId", "p-" + std::to_string(n)}};
    }
};

// An authority that refuses the calls of one action and notes every question as
// "{role} {action} {resource}".
class RefusingAuthority final : public services::states::engine::TaskAuthority {
  public:
    explicit RefusingAuthority(std::string refused) : refused_(std::move(refused)) {}
    bool allows(std::string_view role_arn, std::string_view action,
                std::string_view resource_arn) const override {
        std::lock_guard lock(mutex_);
        asked_.push_back(std::string(role_arn) + " " + std::string(action) + " " +
                         std::string(resource_arn));
        return action != refused_;
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::string refused_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

// An engine over scripted functions and recording messaging doubles on a ManualPace, with one
// run in region "us-east-1" as "arn:aws:iam::123456789012:role/machine". `history` gives one
// line per event: "{id} {type} {name or -} {seconds since the start, three decimals}".
struct StatesBench {
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>();
    std::shared_ptr<services::loops::ManualPace> pace =
        std::make_shared<services::loops::ManualPace>(clock);
    std::shared_ptr<ScriptedFunctions> functions = std::make_shared<ScriptedFunctions>();
    std::shared_ptr<RecordingTaskQueues> queues = std::make_shared<RecordingTaskQueues>();
    std::shared_ptr<RecordingTaskTopics> topics = std::make_shared<RecordingTaskTopics>();
    std::shared_ptr<services::states::engine::Engine> engine =
        std::make_shared<services::states::engine::Engine>(functions, pace, clock);
    services::states::run::Run run{"us-east-1",
                                   nlohmann::json::object(),
                                   "arn:aws:iam::123456789012:role/machine",
                                   std::make_shared<services::states::journal::Journal>(clock),
                                   std::make_shared<services::loops::Completion>(),
                                   std::nullopt};

    StatesBench& with_messaging() {
        engine->with_messaging(topics, queues);
        return *this;
    }

    services::states::engine::Walked walk(std::string_view definition, nlohmann::json input) {
        parsed_.push_back(services::states::asl::Definition::parse(definition));
        return engine->walk(*parsed_.back(), run, std::move(input));
    }

    std::vector<std::string> history() const {
        std::vector<std::string> lines;
        for (const auto& event : run.journal->events()) {
            const auto name = event.details.is_object() && event.details.contains("name") &&
                                      event.details["name"].is_string()
                                  ? event.details["name"].get<std::string>()
                                  : std::string("-");
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    event.timestamp.time_since_epoch())
                                    .count();
            char at[32];
            std::snprintf(at, sizeof at, "%lld.%03lld", static_cast<long long>(millis / 1000),
                          static_cast<long long>(millis % 1000));
            lines.push_back(std::to_string(event.id) + " " + event.event_type + " " + name + " " +
                            at);
        }
        return lines;
    }

    // The details of the events of `type`, in order.
    std::vector<nlohmann::json> details(std::string_view type) const {
        std::vector<nlohmann::json> found;
        for (const auto& event : run.journal->events())
            if (event.event_type == type) found.push_back(event.details);
        return found;
    }

  private:
    std::vector<std::shared_ptr<const services::states::asl::Definition>> parsed_;
};

}  // namespace quoravin::test_support
