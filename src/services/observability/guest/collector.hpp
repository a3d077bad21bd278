// GuestCollector: copies log lines from inside running EC2 instances into the audit journal. For
// each configured instance and source it keeps a read position (Cursor) in the catalog
// "guest-log-cursors", asks its GuestReader for the next batch, appends every complete line as
// one record of kind "guest" through the observability hub, and moves the position only once
// the batch's cursor is durably committed. Built once at server start when `ec2_logs` is enabled
// and shared; its collection task holds it only weakly. Safe to call from any thread: `poll`
// runs one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "clients/machines.hpp"
#include "services/background/background.hpp"
#include "services/engine/logged_state.hpp"
#include "services/loops/pace.hpp"
#include "services/observability/guest/book.hpp"
#include "services/observability/guest/cursor.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::observability::guest {

class GuestCollector {
  public:
    // The catalog that holds the cursor table.
    static constexpr const char* catalog = "guest-log-cursors";

    // Loads the stored cursor table from `store` and replays `log` onto it. Throws the store's
    // or the log's error, or "Guest log collection failure" for a document that is not an
    // object of cursors. `name_space` is the catalog's sealing name space
    // ("<account>/guest-log-cursors").
    static std::shared_ptr<GuestCollector> create(
        GuestLogConfig settings, std::shared_ptr<const Observability> hub,
        std::shared_ptr<GuestReader> reader, std::shared_ptr<clients::catalog::SnapshotStore> store,
        std::shared_ptr<clients::catalog::ChangeLog> log, std::string name_space);

    GuestCollector(const GuestCollector&) = delete;
    GuestCollector& operator=(const GuestCollector&) = delete;

    // Starts the collection task on `runner`: every `poll_seconds` (the first pass one period
    // from now) one pass over the machines of `owner`, until the collector is gone, a pass finds
    // collection disabled, or the process stops (which ends the wait at once).
    static void start(const std::shared_ptr<GuestCollector>& collector,
                      std::shared_ptr<clients::machines::Machines> machines,
                      clients::machines::MachineOwner owner, background::Background& runner,
                      loops::PaceHandle pace);

    // One pass: lists the machines of `owner` and polls every source of each running, listed
    // instance whose record names it. A failed listing logs "Guest inventory unavailable"; a
    // failed poll logs "Guest log collection failed" with its code and the pass goes on. Never
    // throws.
    void pass(clients::machines::Machines& machines, const clients::machines::MachineOwner& owner);

    // One read of `source` of the instance, its lines appended and its cursor committed. Does
    // nothing unless collection is enabled, the instance is configured and the source is one of
    // the configured ones. Throws the reader's, the hub's or the log's AwsError, or
    // "Guest log collection failure".
    void poll(const std::string& instance_id, const std::string& generation,
              const std::string& region, const GuestSource& source);

    // The stored position of the source of the instance, or a fresh cursor.
    Cursor cursor(const std::string& instance_id, const std::string& source_name);

    const GuestLogConfig& settings() const { return settings_; }

  private:
    GuestCollector(GuestLogConfig settings, std::shared_ptr<const Observability> hub,
                   std::shared_ptr<GuestReader> reader, std::string name_space);

    const GuestLogConfig settings_;
    const std::shared_ptr<const Observability> hub_;
    const std::shared_ptr<GuestReader> reader_;
    engine::LoggedState<Book> state_;
    // Makes poll runs strictly one at a time.
    std::mutex poll_lock_;
};

}  // namespace quoravin::services::observability::guest
