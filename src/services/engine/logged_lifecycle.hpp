// LoggedLifecycle: the start and stop of a service whose durable state is one LoggedState, the
// calls its factory and its tests make, forwarded to that state. A service derives from it
// publicly and hands it the state, a member of its own (so that the state is destroyed, and its
// background work stopped, before the members its book may reach).
//
// What a service may add: the refusal of a store that does not seal (its text, thrown as
// "InternalFailure" before anything is read), and a step that runs once the state is loaded,
// before any call sees it (on the loading thread under `start_loading`; its own commits pass the
// gate).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "services/engine/logged_state.hpp"

namespace quoravin::services::engine {

template <class Book>
class LoggedLifecycle {
  public:
    LoggedLifecycle(const LoggedLifecycle&) = delete;
    LoggedLifecycle& operator=(const LoggedLifecycle&) = delete;

    // Loads the document and replays the log, then runs the loaded step; once, before the service
    // is shared. Throws the refusal of a store that does not seal (and then reads nothing), the
    // book's refusals of what it loads, and the store's and log's AwsError.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log) {
        admit(*store);
        logged_.start(std::move(store), std::move(log));
        if (loaded_step_) loaded_step_();
    }
    // As `start`, on a thread of its own (LoggedState::start_loading); calls wait for the load
    // and its step. The store is refused at once.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {}) {
        admit(*store);
        logged_.start_loading(std::move(store), std::move(log), std::move(finished), pause,
                              loaded_step_);
    }
    // Graceful stop: writes the document when anything was logged since. Throws the store's or
    // the log's error.
    void stop() { logged_.stop(); }
    // Whether the stored state is loaded (always, unless `start_loading` is under way or failed).
    bool loaded() const { return logged_.loaded(); }

  protected:
    // `unsealed`, when not empty, is the refusal of a store that does not seal.
    explicit LoggedLifecycle(LoggedState<Book>& state, std::string unsealed = {})
        : logged_(state), unsealed_(std::move(unsealed)) {}
    ~LoggedLifecycle() = default;

    // The step run once the state is loaded; set in the service's constructor.
    void on_loaded(std::function<void()> step) { loaded_step_ = std::move(step); }

  private:
    void admit(const clients::catalog::SnapshotStore& store) const {
        if (!unsealed_.empty() && !store.encrypted()) throw AwsError::internal(unsealed_);
    }

    LoggedState<Book>& logged_;
    std::string unsealed_;
    std::function<void()> loaded_step_;
};

}  // namespace quoravin::services::engine
