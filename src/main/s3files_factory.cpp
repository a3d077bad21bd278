#include "main/s3files_factory.hpp"

#include <poll.h>

#include "clients/catalog/protection.hpp"
#include "clients/net/wakeup.hpp"
#include "clients/objects/object_store.hpp"
#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/s3files/descriptor.hpp"
#include "routes/s3files/s3files_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/s3/backing_objects.hpp"
#include "services/s3/role_authorizer/local_authorizers.hpp"
#include "services/s3/s3.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/nfs/exports.hpp"

namespace quoravin {

namespace {

constexpr std::string_view files_principal = "s3files.amazonaws.com";

// The NFS exports of the mount targets beside the HTTP server: they run from the load and
// CreateMountTarget on; closing this at the stop ends every one of them.
class ExportsListener final : public ServiceListener {
  public:
    explicit ExportsListener(std::shared_ptr<services::s3files::FileStore> store)
        : store_(std::move(store)) {}
    ~ExportsListener() override { store_->exports().stop_exports(); }

    std::optional<std::string> serve(const clients::net::Wakeup& stop) override {
        pollfd stopped{stop.fd(), POLLIN, 0};
        while (::poll(&stopped, 1, -1) <= 0) {
        }
        return std::nullopt;
    }

  private:
    std::shared_ptr<services::s3files::FileStore> store_;
};

}  // namespace

BuiltService s3files(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::s3files::name);
    auto [store, log] = catalogs.logged(catalog);
    auto s3 = build.shared.need<services::s3::S3>("S3");
    auto service = std::make_shared<services::s3files::FileStore>(
        catalogs.account(), std::make_shared<services::s3::S3BackingObjects>(s3), foundation.clock,
        foundation.ids, catalogs.name_space(catalog));
    // Derived from the master key, so that NFS clients' handles hold across restarts.
    service->with_handle_secret(catalogs.protector()->derive("s3files/nfs-handles"));
    try {
        service->attach(std::move(store), std::move(log));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    // Without `s3.files_nfs` no file system can be made: creations answer 501.
    if (const auto& provider = foundation.config.s3.files_nfs) {
        services::s3::role_authorizer::ServiceRoleAuthorizer judge(
            build.shared.find<services::iam::directory::Iam>(), std::string(files_principal));
        try {
            service->with_provider(
                *provider,
                std::make_shared<services::s3::role_authorizer::LocalFilesAuthorizer>(
                    std::move(judge), s3),
                s3->blob_store().encrypted());
        } catch (const AwsError& error) {
            // A refusal of the section names its member; an internal one its cause.
            throw Failure(error.code == "ValidationException" ? error.message : error.to_string());
        }
    }
    // Its file systems load once the server answers, and the saved mount targets listen again
    // before calls pass (a target that cannot ends the start); calls wait for them meanwhile.
    start_logged(foundation, *service, &services::s3files::FileStore::load_attached);
    build.shared.keep(service);
    BuiltService built{catalog, std::make_shared<routes::s3files::S3FilesEndpoint>(service)};
    // The file systems follow their buckets from the start of the server on.
    built.start = [service, pace = foundation.pace,
                   runner = foundation.background](const models::service::Serving&) {
        services::s3files::FileStore::start_synchronization(service, pace, runner);
    };
    // The exports are served from their own threads; this entry ends them all at the stop.
    built.listeners.push_back([service](const models::service::Serving&) {
        return std::make_unique<ExportsListener>(service);
    });
    return built;
}

}  // namespace quoravin
