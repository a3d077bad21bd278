// CloudWatchLogs: log groups, streams, retention, deletion protection, tags and account resource
// policies, kept on the logged-state engine (state "logs"). Every call runs retention expiry and
// its operation in one change; a read stages only what its expiry removed. Storage is bounded:
// a change that would pass the bound first evicts the oldest events of the emulator's own groups
// and is then refused. Built once by its factory and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/book.hpp"

namespace quoravin::services::logs {

// The storage bound when none is configured: 256 MiB of document.
inline constexpr std::uint64_t default_max_bytes = 268'435'456;

class CloudWatchLogs {
  public:
    // `max_bytes`: the bound of the document's compact size (at most default_max_bytes).
    CloudWatchLogs(std::string account, std::shared_ptr<const clock::Clock> clock,
                   std::uint64_t max_bytes = default_max_bytes);

    // Loads the document and replays the log; once, before the service is shared. Throws the
    // store's and log's AwsError, and "Invalid CloudWatch Logs catalog".
    void with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                    std::shared_ptr<clients::catalog::ChangeLog> log);
    // As `with_store`, on a thread of its own after `pause`; calls wait for it meanwhile.
    void with_store_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                            std::shared_ptr<clients::catalog::ChangeLog> log,
                            std::function<void(std::exception_ptr)> finished,
                            std::chrono::milliseconds pause);

    // The source of the UUIDs that event identifiers begin with; PutLogEvents needs it. Before
    // the service is shared.
    void with_ids(std::shared_ptr<const ids::IdSource> ids);

    // Runs the operation `operation` of the API in `region` on the JSON object `body`; the
    // reply once what it wrote, or saw, is durable. Throws AwsError.
    nlohmann::json request(std::string_view region, std::string_view operation,
                           nlohmann::json body);

    const std::string& account() const { return account_; }
    // The group ARN: "arn:aws:logs:<region>:<account>:log-group:<name>".
    std::string arn(std::string_view region, std::string_view group) const;
    // The document's compact size, as the bound counts it.
    std::size_t stored_bytes();

  private:
    bool over_budget(std::size_t bytes) const { return bytes > budget_; }
    // Under the lock: keeps the change within the bound, evicting the emulator's own events.
    void bound(Book& book, Book::Change& change) const;

    std::string account_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::size_t budget_;
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::logs
