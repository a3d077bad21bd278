// Files: the S3 Files state (file systems with their node trees, access points, mount targets,
// idempotency tokens) on the logged-state engine over the sealed "s3files" catalog, with what
// every part of the service reads beside it: the local NFS provider settings, the authorizer of
// file-system roles, the S3 service, the clock and the identifiers. The service object
// (`FileStore`, file_store.hpp) is one; its NFS exports and its synchronizer are handed this
// part only. Shared through std::shared_ptr; safe for concurrent calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/authorization.hpp"
#include "models/config/local_nfs_config.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/backing_objects.hpp"
#include "services/s3files/book.hpp"
#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {

using BackingObjects = invocation::BackingObjects;
using FilesAuthorizer = invocation::FilesAuthorizer;
using models::config::LocalNfsConfig;
using models::config::LocalSubnet;

class Files : public std::enable_shared_from_this<Files> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/s3files"). Throws
    // "InternalFailure" when the NFS handle secret cannot be drawn.
    Files(std::string account, std::shared_ptr<const BackingObjects> s3,
          std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const ids::IdSource> ids,
          std::string name_space);
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // The secret that the exports' handle keys derive from (`nfs::Export::handle_key`). Drawn at
    // random when the store is built (handles then last as long as the process); the assembly
    // installs one derived from the master key (`FileStore::with_handle_secret`), so that
    // clients' handles outlive restarts.
    using HandleSecret = std::array<unsigned char, 32>;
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

    // Whole seconds since the epoch by the store's clock.
    std::int64_t now_seconds() const;

    const std::string& account() const { return account_; }
    const std::shared_ptr<const clock::Clock>& clock() const { return clock_; }
    const BackingObjects& s3() const;
    const ids::IdSource& ids() const { return *ids_; }
    const std::optional<LocalNfsConfig>& provider() const { return provider_; }

  protected:
    ~Files() = default;

    std::string account_;
    std::shared_ptr<const BackingObjects> s3_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::optional<LocalNfsConfig> provider_;
    std::shared_ptr<const FilesAuthorizer> authorizer_;
    HandleSecret handle_secret_{};
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::s3files
