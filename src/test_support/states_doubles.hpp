// Doubles for Step Functions tests: functions whose outcomes a test scripts per function
// reference (a payload, a function error or an AwsError, taken in order, the last one kept), and
// a queue service and a topic publisher that note every call and answer what the test set. Each
// notes its calls as (region, target, input). Safe for the threads of one test.
#pragma once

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
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/invocation/topic_publisher.hpp"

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

// SendMessage answers {"MessageId": "m-N", "MD5OfMessageBody": ...} unless `refuse` is set.
class RecordingQueues final : public services::invocation::MessageQueues {
  public:
    nlohmann::json send(std::string_view region, std::string_view queue,
                        const nlohmann::json& input) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(region), std::string(queue), input});
        if (refuse) throw *refuse;
        return {{"MD5OfMessageBody", "md5"}, {"MessageId", "m-" + std::to_string(calls_.size())}};
    }
    std::string resolve_url_for_arn(std::string_view, std::string_view arn) override {
        return std::string(arn);
    }
    nlohmann::json execute(std::string_view, std::string_view operation,
                           const nlohmann::json&) override {
        throw std::logic_error("unexpected SQS operation " + std::string(operation));
    }

    std::vector<NotedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<AwsError> refuse;

  private:
    mutable std::mutex mutex_;
    std::vector<NotedCall> calls_;
};

// Publish answers {"MessageId": "p-N"} unless `refuse` is set; the target noted is the TopicArn.
class RecordingTopics final : public services::invocation::TopicPublisher {
  public:
    nlohmann::json publish(std::string_view region, const nlohmann::json& input) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(region), input.value("TopicArn", ""), input});
        if (refuse) throw *refuse;
        return {{"MessageId", "p-" + std::to_string(calls_.size())}};
    }

    std::vector<NotedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::optional<AwsError> refuse;

  private:
    mutable std::mutex mutex_;
    std::vector<NotedCall> calls_;
};

}  // namespace quoravin::test_support
