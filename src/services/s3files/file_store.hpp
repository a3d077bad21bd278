// FileStore: the S3 Files service object. It keeps the whole S3 Files state (file systems with
// their node trees, access points, mount targets, idempotency tokens) on the logged-state engine
// over the sealed "s3files" catalog, on which the API operations (handlers.hpp) run with their
// decoded inputs, and holds the local NFS provider settings with the authorizer of file-system
// roles. Built once at assembly and shared; safe for concurrent calls.
//
// A handler runs on the calling thread, its checks and the calls to S3 and the authorizer first,
// then one `transact` (a change made durable before it returns) or one `read` (under the lock).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/authorization.hpp"
#include "models/config/local_nfs_config.hpp"
#include "models/ip_network.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/backing_objects.hpp"
#include "services/s3files/book.hpp"
#include "services/s3files/handlers.hpp"
#include "services/s3files/requests.hpp"

namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::loops {
class Pace;
}

namespace quoravin::services::s3files {

class Exports;
class Synchronizer;

using BackingObjects = invocation::BackingObjects;
using FilesAuthorizer = invocation::FilesAuthorizer;
using models::config::LocalNfsConfig;
using models::config::LocalSubnet;

// The mount targets' NFS exports are served while the store lives (`exports`, nfs/exports.hpp),
// each holding only a weak handle to the store (so a store shared through std::shared_ptr; one
// that is not serves no client).
class FileStore : public std::enable_shared_from_this<FileStore> {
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

    // The secret that the exports' handle keys derive from (`nfs::Export::handle_key`). Drawn at
    // random when the store is built (handles then last as long as the process); the assembly
    // installs one derived from the master key, so that clients' handles outlive restarts.
    // Before the store is shared.
    using HandleSecret = std::array<unsigned char, 32>;
    FileStore& with_handle_secret(const HandleSecret& secret);
    const HandleSecret& handle_secret() const { return handle_secret_; }

    // One transaction: runs `change` on the live state; a throw takes back all it wrote. The
    // reply once the change is durable. Throws the change's error, "ServiceQuotaExceededException"
    // "File catalog quota exceeded" (507) for a state whose compact text would pass the quota
    // (nothing staged), and the log's errors.
    nlohmann::json transact(const std::function<nlohmann::json(Change& change)>& change);
    // Runs `reading` under the lock on the state as it stands.
    nlohmann::json read(const std::function<nlohmann::json(const FilesState& state)>& reading);

    // The resource ARN of a call in `region` that names the file system, access point or mount
    // target `id` (the first text of its "resourceId", "fileSystemId", "accessPointId",
    // "mountTargetId"; "*" without one). Throws 404 and "Region mismatch" (403).
    std::string resource(const std::string& region, const Text& id);
    // The resource side of the decision on `resource`: the file system's policy and tags.
    models::authorization::ResourceAuthorization authorization(const std::string& resource);

    // Asks the authorizer whether `role` may `action` on `resource`; throws "NotImplemented"
    // "NFS authorization provider unavailable" (501) without one, else its refusal.
    void require(std::string_view role, std::string_view action, std::string_view resource) const;

    // Checks the live state as the load does (validate_state).
    void validate_state();

    // Runs `looking` under the lock on the state as it stands, without waiting for anything to
    // be durable: for the checks of NFS clients, which a change can overtake at any time.
    void look(const std::function<void(const FilesState& state)>& looking);

    // The NFS exports of the mount targets (nfs/exports.hpp).
    Exports& exports() const { return *exports_; }
    // The file cache and the bucket synchronisation (sync/synchronizer.hpp).
    Synchronizer& synchronizer() const { return *synchronizer_; }

    // The worker: `synchronize_all` on `runner`, 1 s after each run, while the store lives.
    static void start_synchronization(const std::shared_ptr<FileStore>& store,
                                      std::shared_ptr<const loops::Pace> pace,
                                      std::shared_ptr<background::Background> runner);
    // Whole seconds since the epoch by the store's clock.
    std::int64_t now_seconds() const;

    const std::string& account() const { return account_; }
    const std::shared_ptr<const clock::Clock>& clock() const { return clock_; }
    const BackingObjects& s3() const;
    const ids::IdSource& ids() const { return *ids_; }
    const std::optional<LocalNfsConfig>& provider() const { return provider_; }

  private:
    std::string account_;
    std::shared_ptr<const BackingObjects> s3_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::optional<LocalNfsConfig> provider_;
    std::shared_ptr<const FilesAuthorizer> authorizer_;
    HandleSecret handle_secret_{};
    // Whether a catalog store is attached (`start`).
    bool started_ = false;
    // Kept by `attach` until `load_attached`.
    std::shared_ptr<clients::catalog::SnapshotStore> attached_store_;
    std::shared_ptr<clients::catalog::ChangeLog> attached_log_;
    engine::LoggedState<Book> state_;
    std::unique_ptr<Synchronizer> synchronizer_;
    std::unique_ptr<Exports> exports_;
};

}  // namespace quoravin::services::s3files
