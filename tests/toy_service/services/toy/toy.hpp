// Toy: the smallest durable service, a template for a new one. It keeps named text values on
// the logged-state engine and answers two operations from its table, PutValue and GetValue.
// Built once by its factory and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/operation_table.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/toy/book.hpp"

namespace quoravin::services::toy {

// What the dispatch reads of an operation beyond its handler: what its reply waits for.
struct Terms {
    engine::Settle settle;
};

// One operation of the table: its name, whether it only reads, its handler, which runs under the
// state lock on the input the endpoint decoded and answers the reply's JSON, and its terms.
using Operation = models::operation_table::Operation<
    nlohmann::json (*)(Book::Change& change, const nlohmann::json& input), Terms>;

// The entry of `name`; null for an operation the toy does not serve.
const Operation* operation_named(std::string_view name);

class Toy {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/toy").
    Toy(std::shared_ptr<const clock::Clock> clock, std::string name_space);

    // Loads the document and replays the log on a thread of its own after `pause`, calls
    // waiting for the load; `finished` hears how it ended (LoggedState::start_loading). Once,
    // before the service is shared.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});

    // Runs the operation named `name` on `input`; the reply once what it wrote (or read) is
    // durable. Throws AwsError: "UnknownOperationException" for a name outside the table, the
    // handler's errors, and the log's.
    nlohmann::json run(std::string_view name, const nlohmann::json& input);

  private:
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::toy
