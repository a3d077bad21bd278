// Sqs: every SQS queue, message, tombstone and move task of the account, for all regions,
// held by the logged-state engine and run through one entry (`execute`, on an operation's input
// as the request layer decoded it, services/sqs/requests.hpp) that makes each change
// durable in the "sqs" change log before it replies; only a ReceiveMessage replies once the
// messages it returns are durable, before its own record is (delivery is at least once: a lost
// receive delivers again). Built once by the assembly and shared (std::shared_ptr) with the request
// layer, which also serves the in-process callers (routes/sqs/local_queues.hpp); safe to call from
// any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/forward.hpp"
#include "services/engine/logged_state.hpp"
#include "services/sqs/book.hpp"
#include "services/sqs/change.hpp"
#include "services/sqs/notifier.hpp"
#include "services/sqs/records.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::services::sqs {

struct Prepared;

// What the operations know of the installation.
struct Identity {
    std::string account;
    // The configured queue URL base, without trailing "/": stored in new queues' records and
    // answered when a call names no base of its own.
    std::string endpoint;
    std::shared_ptr<const ids::IdSource> ids;  // message ids and receipt handles
};

class Sqs final {
  public:
    // `endpoint_url` loses every trailing "/". The state starts empty and lives only in memory
    // until `with_store`.
    Sqs(std::string account, std::shared_ptr<const clock::Clock> clock,
        std::shared_ptr<const ids::IdSource> ids, std::string endpoint_url);
    Sqs(const Sqs&) = delete;
    Sqs& operator=(const Sqs&) = delete;
    // Writes a last checkpoint when anything was logged since the previous one.
    ~Sqs();

    // Loads the document, replays the log onto it and starts the checkpoints; from then on every
    // change is durable in the log before `execute` returns. Before the object is shared. Throws
    // AwsError: the store's and log's errors, "Invalid SQS snapshot: ...".
    Sqs& with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                    std::shared_ptr<clients::catalog::ChangeLog> log);

    // As `with_store`, the load running on a thread of its own after `pause`, so that it does
    // not hold up the start: until it ends every operation waits for it, and after a failed load
    // answers its error (`LoggedState::start_loading`). `finished` hears how it ended.
    Sqs& with_store_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                            std::shared_ptr<clients::catalog::ChangeLog> log,
                            std::function<void(std::exception_ptr)> finished,
                            std::chrono::milliseconds pause = {});

    // Runs the operation `request` is the input of and returns the reply object. Throws
    // AwsError; a failure leaves the state as it was and wakes nobody. The queue URLs of the
    // reply start with `base` (the endpoint the caller reached, see `url_base`), or the
    // configured one when it is empty; a queue is found by what its URL names whatever the URL's
    // host.
    nlohmann::json execute(std::string_view region, const Request& request,
                           std::string_view base = {});
    // The URL (with the configured base) of the queue named by ARN (or URL), or
    // "QueueDoesNotExist".
    std::string resolve_url_for_arn(std::string_view region, std::string_view arn);
    // The URL (with the configured base) of the queue of the region that a request path names
    // (`path_address`), if it exists.
    std::optional<std::string> resolve_url_for_path(std::string_view region, std::string_view path);

    // The queues a move task from `source` (a URL or ARN) without a DestinationArn would send
    // to now (`return_queues`).
    std::vector<std::string> return_queues(std::string_view region, std::string_view source);

    // The long-poll wait of a ReceiveMessage input: its `WaitTimeSeconds` (0..20), else the
    // queue's "ReceiveMessageWaitTimeSeconds", with the key of the queue to wait on. Throws
    // AwsError for a missing or unknown queue and a bad wait.
    struct LongPoll {
        std::int64_t seconds = 0;
        std::string key;
    };
    LongPoll wait_seconds(std::string_view region, const ReceiveMessage& input);

    // One commit without an operation: expired messages and records go, running move tasks
    // take a step. Changes nothing, saves nothing and wakes nobody when nothing is due. Throws
    // the AwsError of a failed save.
    void tick();
    // Whether a tick has work: a move task runs or something has expired.
    bool has_due_work();
    bool has_running_tasks();
    // One round of the background loop: a tick when there is work (none before the state is
    // loaded); a failure is logged and never thrown.
    void background_round();
    static constexpr std::chrono::milliseconds background_period{100};

    QueueNotifier& notifier() { return notifier_; }
    // How long until a hidden message of the queue `key` becomes visible, if one is hidden.
    std::optional<std::chrono::milliseconds> next_visible(const std::string& key);
    const Identity& identity() const { return identity_; }

    // The dispatcher: runs the operation of `request` on the live state through `change`. Throws
    // AwsError. `prepared`, when given, is what the input told before the lock; a ReceiveMessage
    // then leaves what it took there and answers an empty object in place of its reply. Reply
    // URLs start with `base`, else with the identity's endpoint.
    static nlohmann::json apply(Change& change, const Identity& identity, std::string_view region,
                                const Request& request, std::int64_t now,
                                Prepared* prepared = nullptr, std::string_view base = {});
    static std::string key(std::string_view region, std::string_view name);
    static std::string arn(std::string_view account, std::string_view region,
                           std::string_view name);

  private:
    Identity identity_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    QueueNotifier notifier_;
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::sqs
