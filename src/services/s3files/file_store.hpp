// FileStore: the S3 Files service object: the state and its settings (`Files`, files.hpp), on
// which the API operations (handlers.hpp) run with their decoded inputs, with the parts that run
// beside it while it lives: the NFS exports of the mount targets and the synchronizer of the
// file cache with the backing buckets. Built once at assembly and shared; safe for concurrent
// calls.
//
// A handler runs on the calling thread, its checks and the calls to S3 and the authorizer first,
// then one `transact` (a change made durable before it returns) or one `read` (under the lock).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/handlers.hpp"

namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::loops {
class Pace;
}

namespace quoravin::services::s3files {

class Exports;
class Synchronizer;

// The mount targets' NFS exports are served while the store lives (`exports`, nfs/exports.hpp),
// each holding only a weak handle to the store (so a store shared through std::shared_ptr; one
// that is not serves no client).
class FileStore final : public Files {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/s3files").
    FileStore(std::string account, std::shared_ptr<const BackingObjects> s3,
              std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const ids::IdSource> ids,
              std::string name_space);
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;
    // Aborts every running export.
    ~FileStore();

    // Loads the document and replays the log; once, before the store is shared. Throws
    // "InternalFailure" "S3 Files requires encrypted storage" for a store that does not seal,
    // the load's refusals (Book::load) and the store's and log's errors.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    // As `start`, on a thread of its own; calls wait for the load, which ends with
    // `restart_exports` (its failure is the load's). `attach` then `load_attached`.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    // The two halves of `start_loading`, so that the provider settings can be installed in
    // between: `attach` keeps the catalog store and its log (refused as `start` refuses them),
    // `load_attached` begins the load on them. Each once, before the store is shared.
    void attach(std::shared_ptr<clients::catalog::SnapshotStore> store,
                std::shared_ptr<clients::catalog::ChangeLog> log);
    void load_attached(std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    // Graceful stop: writes the document when anything was logged since.
    void stop();

    // Installs the NFS provider settings and the role authorizer after checking them; before
    // the store is shared. `store_encrypted` is the S3 object store's answer to `encrypted`.
    // Throws the refusals of the settings (InternalFailure 500, ValidationException 400).
    FileStore& with_provider(LocalNfsConfig provider,
                             std::shared_ptr<const FilesAuthorizer> authorizer,
                             bool store_encrypted);

    // The secret of the exports' handle keys (`Files::handle_secret`), replacing the one drawn
    // at random; before the store is shared.
    FileStore& with_handle_secret(const HandleSecret& secret);

    // The NFS exports of the mount targets (nfs/exports.hpp).
    Exports& exports() const { return *exports_; }
    // The file cache and the bucket synchronisation (sync/synchronizer.hpp).
    Synchronizer& synchronizer() const { return *synchronizer_; }

    // The worker: `synchronize_all` on `runner`, 1 s after each run, while the store lives.
    static void start_synchronization(const std::shared_ptr<FileStore>& store,
                                      std::shared_ptr<const loops::Pace> pace,
                                      std::shared_ptr<background::Background> runner);

  private:
    // Whether a catalog store is attached (`start`).
    bool started_ = false;
    // Kept by `attach` until `load_attached`.
    std::shared_ptr<clients::catalog::SnapshotStore> attached_store_;
    std::shared_ptr<clients::catalog::ChangeLog> attached_log_;
    std::unique_ptr<Synchronizer> synchronizer_;
    std::unique_ptr<Exports> exports_;
};

}  // namespace quoravin::services::s3files
