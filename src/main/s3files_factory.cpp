#include "main/s3files_factory.hpp"

#include "clients/objects/object_store.hpp"
#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/s3files/descriptor.hpp"
#include "routes/s3files/s3files_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/s3/role_authorizer/local_authorizers.hpp"
#include "services/s3/s3.hpp"
#include "services/s3files/file_store.hpp"

namespace quoravin {

namespace {

constexpr std::string_view files_principal = "s3files.amazonaws.com";

}  // namespace

BuiltService s3files(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog(routes::s3files::name);
    auto [store, log] = catalogs.logged(catalog);
    auto s3 = build.shared.need<services::s3::S3>("S3");
    auto service = std::make_shared<services::s3files::FileStore>(
        catalogs.account(), s3, foundation.clock, foundation.ids,
        catalogs.account() + "/" + catalog);
    // Its file systems load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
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
            throw Failure(error.to_string());
        }
    }
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::s3files::S3FilesEndpoint>(service)};
}

}  // namespace quoravin
