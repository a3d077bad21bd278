// Exports: the NFS exports of S3 Files' mount targets while the store lives: starting one saved
// mount target (its public listener, the port and "available" saved, the runtime registered),
// starting every saved one when the state has loaded, and the end of exports. Each running
// export is an `nfs::ExportRuntime` holding only a weak handle to the store (a store shared
// through std::shared_ptr; one that is not serves no client). A component of the store
// (`FileStore`, file_store.hpp), which hands it the state (`Files`) and its synchronizer; safe
// from any thread. The running exports are never locked together with the store's state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quoravin::services::s3files {

class Files;
class Synchronizer;

namespace nfs {
class ExportRuntime;
}

class Exports {
  public:
    Exports(Files& store, Synchronizer& synchronizer);
    Exports(const Exports&) = delete;
    Exports& operator=(const Exports&) = delete;
    // Aborts every running export.
    ~Exports();

    // Starts the NFS export of the saved mount target `id`: binds its public listener on
    // `bind_ip` and its saved "localPort" (any free port without one), saves the port and
    // "available", and registers the runtime. Nothing when it runs already. Throws
    // "NotImplemented" (501) "NFS provider unavailable", "Saved target subnet mapping
    // unavailable" or "Saved target network mapping changed", 404 for a record that is gone,
    // "ValidationException" "Missing string parameter", "InternalFailure" "NFS public bind
    // failed", and the transaction's errors; a failed start leaves no runtime behind.
    void start_export(const std::string& id);
    // Starts every saved mount target in ascending id order; the first failure ends it (thrown),
    // the records untouched.
    void restart_exports();
    // Takes the runtimes of `ids` out of the running exports and aborts them (their listeners
    // close, their connections are cut).
    void abort_exports(const std::vector<std::string>& ids);
    // Aborts every running export: the server stops.
    void stop_exports();
    // Whether an export of `id` runs in this process.
    bool exporting(const std::string& id) const;

  private:
    Files& store_;
    Synchronizer& synchronizer_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<nfs::ExportRuntime>> exports_;
};

}  // namespace quoravin::services::s3files
