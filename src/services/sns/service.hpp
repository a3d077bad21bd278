// SnsService: every SNS topic, subscription, queued delivery and delivery outcome of the account,
// for all regions, behind one state lock, run through one entry (`execute`) that makes each
// change durable in the "sns" change log before it replies. Built once by the assembly and shared
// (std::shared_ptr) with the request layer and in-process callers; safe to call from any number
// of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/sns/change.hpp"
#include "services/sns/records.hpp"

namespace quoravin::clients::catalog {
class ChangeLog;
class SnapshotStore;
}  // namespace quoravin::clients::catalog
namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}
namespace quoravin::services::invocation {
class FunctionInvocation;
}
namespace quoravin::services::sqs {
class SqsService;
}

namespace quoravin::services::sns {

class SnsService {
  public:
    // The state starts empty and lives only in memory until `with_store`.
    SnsService(std::string account, std::shared_ptr<const clock::Clock> clock,
               std::shared_ptr<const ids::IdSource> ids);
    SnsService(const SnsService&) = delete;
    SnsService& operator=(const SnsService&) = delete;
    // Writes a last checkpoint when anything was logged since the previous one.
    ~SnsService();

    // Loads the document, replays the log onto it and starts the checkpoints; from then on every
    // change is durable in the log before `execute` returns. Before the object is shared. Throws
    // AwsError: the store's and log's errors, "Invalid SNS snapshot: ...".
    SnsService& with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                           std::shared_ptr<clients::catalog::ChangeLog> log);
    // The SQS service of "sqs" deliveries and dead-letter queues. Before the object is shared.
    SnsService& with_sqs(std::shared_ptr<sqs::SqsService> sqs);
    // The function interface of "lambda" deliveries. Before the object is shared.
    SnsService& with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions);

    // Runs one operation (its AWS action name) on `input`, a JSON object, and returns the reply
    // object. Throws AwsError; a failure leaves the state as it was.
    nlohmann::json execute(std::string_view region, std::string_view operation,
                           const nlohmann::json& input);
    // Publish of `message` to the topic, as `execute` runs it.
    nlohmann::json publish(std::string_view region, std::string_view topic_arn,
                           std::string_view message);

    // The current time in milliseconds since the Unix epoch.
    std::int64_t now() const;
    const std::string& account() const { return account_; }
    const ids::IdSource& ids() const { return *ids_; }
    bool has_sqs() const { return sqs_ != nullptr; }
    bool has_functions() const { return functions_ != nullptr; }

    // Refuses with "ARN must name a resource in this account and region" an ARN whose first six
    // ":"-parts are not "arn", "aws", `service`, `region`, the account and a non-empty resource.
    void scope(std::string_view region, std::string_view arn, std::string_view service) const;
    // The topic or subscription stored under the ARN (after `scope` for "sns"), else "NotFound".
    const Topic& topic(const State& state, std::string_view region, std::string_view arn) const;
    const Subscription& sub(const State& state, std::string_view region,
                            std::string_view arn) const;

    // The dispatcher: runs `operation` on the live state through `change`. Throws AwsError.
    nlohmann::json apply(Change& change, std::string_view region, std::string_view operation,
                         const nlohmann::json& input) const;

    // Sets one topic attribute, `creating` while CreateTopic forms the topic. Throws AwsError.
    static void topic_attr(Topic& topic, const std::string& name, const std::string& value,
                           bool creating);
    // Sets one subscription attribute. Throws AwsError.
    void sub_attr(std::string_view region, Subscription& subscription, const std::string& name,
                  const std::string& value) const;

  private:
    // One staged change and what it replaced, kept until it is durable.
    struct Undo {
        std::uint64_t sequence;
        Replaced replaced;
    };

    // Under the lock: puts back every change whose record failed, newest first.
    void restore_failed();
    // The keys of a change log record with the values they hold in the live state now.
    nlohmann::json current_values(nlohmann::json record) const;
    void account_sizes(const nlohmann::json& record);
    std::function<std::uint64_t()> snapshot();

    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    std::shared_ptr<clients::catalog::ChangeLog> log_;
    std::shared_ptr<sqs::SqsService> sqs_;
    std::shared_ptr<const invocation::FunctionInvocation> functions_;

    std::mutex mutex_;
    State state_;
    std::vector<Undo> undone_;
    // The bytes each topic, subscription, delivery and the history take in the document.
    std::map<std::string, std::size_t> sizes_;
    std::size_t document_bytes_ = 0;
};

// What PublishBatch needs of publishing: the size of one entry's message and the queuing of one
// publication on the working state.
struct Publisher {
    std::function<std::uint64_t(const nlohmann::json& entry)> message_size;
    std::function<nlohmann::json(Change& change, std::string_view region,
                                 const nlohmann::json& input)>
        enqueue;
};

// PublishBatch over `publisher`: checks the whole batch, then publishes each entry in order,
// keeping the successful ones and listing the failed ones. Throws AwsError for a refused batch.
nlohmann::json publish_batch(const SnsService& service, Change& change, std::string_view region,
                             const nlohmann::json& input, const Publisher& publisher);

}  // namespace quoravin::services::sns
