// Test doubles of what event source mappings call: an SQS service in memory whose calls are
// recorded, functions with fixed timeouts and roles, and a function invoker whose outcome the
// test scripts (and may hold until it lets go). Included only by tests; each double is safe to
// share between the test thread and the loops it drives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/message_queues.hpp"
#include "services/lambda/mappings/functions.hpp"
#include "services/loops/pace.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::test_support {

// The SQS service in memory, every call recorded in order.
class RecordingQueues final : public services::invocation::MessageQueues {
  public:
    struct Call {
        std::string operation;
        nlohmann::json input;
    };

    explicit RecordingQueues(std::shared_ptr<const services::clock::Clock> clock)
        : sqs(std::make_shared<services::sqs::Sqs>("000000000000", std::move(clock),
                                                   std::make_shared<services::ids::SequentialIds>(),
                                                   "http://127.0.0.1:4566")),
          local(std::make_shared<routes::sqs::LocalQueues>(sqs)) {}

    std::string resolve_url_for_arn(std::string_view region, std::string_view arn) override {
        return sqs->resolve_url_for_arn(region, arn);
    }
    nlohmann::json execute(std::string_view region, std::string_view operation,
                           const nlohmann::json& input) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::string(operation), input});
        }
        return local->execute(region, operation, input);
    }
    nlohmann::json send(std::string_view region, std::string_view queue,
                        const nlohmann::json& input) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({"SendMessage", input});
        }
        return local->send(region, queue, input);
    }
    // The calls of one operation, in order.
    std::vector<Call> calls(std::string_view operation) const {
        std::lock_guard lock(mutex_);
        std::vector<Call> out;
        for (const auto& call : calls_) {
            if (call.operation == operation) out.push_back(call);
        }
        return out;
    }
    // The queue's URL and ARN.
    std::pair<std::string, std::string> create(const std::string& name,
                                               nlohmann::json attributes = nlohmann::json::object()) {
        nlohmann::json input{{"QueueName", name}};
        if (!attributes.empty()) input["Attributes"] = std::move(attributes);
        const std::string url = local->execute("us-east-1", "CreateQueue", input)["QueueUrl"];
        return {url, services::sqs::Sqs::arn("000000000000", "us-east-1", name)};
    }
    void send(const std::string& url, const std::string& body, nlohmann::json extra = {}) {
        nlohmann::json input{{"QueueUrl", url}, {"MessageBody", body}};
        if (extra.is_object()) input.update(extra);
        local->execute("us-east-1", "SendMessage", input);
    }
    // ApproximateNumberOfMessages and ApproximateNumberOfMessagesNotVisible.
    std::pair<int, int> counts(const std::string& url) {
        const auto reply = local->execute(
            "us-east-1", "GetQueueAttributes",
            {{"QueueUrl", url},
             {"AttributeNames",
              {"ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"}}});
        const auto& attributes = reply["Attributes"];
        return {std::stoi(attributes["ApproximateNumberOfMessages"].get<std::string>()),
                std::stoi(attributes["ApproximateNumberOfMessagesNotVisible"].get<std::string>())};
    }

    std::shared_ptr<services::sqs::Sqs> sqs;
    std::shared_ptr<routes::sqs::LocalQueues> local;

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Functions by unqualified name, each with its timeout and role.
class FixedFunctions final : public services::lambda::mappings::Functions {
  public:
    void add(const std::string& name, std::uint32_t timeout, std::string role = "arn:aws:iam::000000000000:role/r") {
        std::lock_guard lock(mutex_);
        functions_[name] = {"arn:aws:lambda:us-east-1:000000000000:function:" + name, "$LATEST",
                            timeout, std::move(role)};
    }
    services::lambda::mappings::ResolvedFunction resolve(
        std::string_view, const models::lambda::FunctionRef& reference) const override {
        std::lock_guard lock(mutex_);
        const auto found = functions_.find(reference.name);
        if (found == functions_.end()) {
            throw AwsError("ResourceNotFoundException",
                           "Function not found: arn:aws:lambda:us-east-1:000000000000:function:" +
                               reference.name,
                           404);
        }
        return found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, services::lambda::mappings::ResolvedFunction> functions_;
};

// Records every event and answers with what `script` makes of it (by default a null result).
class ScriptedInvoker final : public services::invocation::FunctionInvocation {
  public:
    using Script = std::function<services::invocation::FunctionOutcome(const nlohmann::json&)>;

    void set(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    services::invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                                 const nlohmann::json& event) const override {
        Script script;
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            script = script_;
        }
        return script ? script(event) : services::invocation::Returned{nullptr};
    }
    void invoke_async(std::string_view, std::string_view, const nlohmann::json&) const override {}
    std::vector<nlohmann::json> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    Script script_;
    mutable std::vector<nlohmann::json> events_;
};

// What a mapping test shares: one time for the pace, the SQS service and the tests, starting at
// a fixed wall time, with the doubles above.
struct MappingWorld {
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<services::loops::ManualPace> pace =
        std::make_shared<services::loops::ManualPace>(clock);
    std::shared_ptr<RecordingQueues> queues = std::make_shared<RecordingQueues>(clock);
    std::shared_ptr<FixedFunctions> functions = std::make_shared<FixedFunctions>();
    std::shared_ptr<ScriptedInvoker> invoker = std::make_shared<ScriptedInvoker>();
};

}  // namespace quoravin::test_support
