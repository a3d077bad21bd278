#include "main/s3_factory.hpp"

#include <sys/stat.h>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "clients/objects/disk_objects.hpp"
#include "main/foundation.hpp"
#include "models/failure.hpp"
#include "services/s3/catalog/owner_lock.hpp"
#include "services/s3/catalog/sqlite_catalog.hpp"
#include "services/s3/s3.hpp"

namespace quoravin {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::unique_ptr<services::s3::S3> open_s3_state(
    const fs::path& data_dir, const std::string& account,
    std::shared_ptr<const services::ids::IdSource> ids,
    std::shared_ptr<const services::clock::Clock> clock) {
    const fs::path directory = data_dir / "s3";
    const fs::path catalog_path = directory / "catalog.sqlite";
    // A link anywhere on the catalog's paths is refused by its cause before the store, which
    // shares the directory, reports it as a storage failure.
    services::s3::catalog::check_catalog_paths(catalog_path);
    auto plain = clients::objects::DiskObjects::open(directory);
    const fs::path key = directory / ".sse-key";
    if (!present(key) && present(catalog_path)) {
        throw Failure("S3 encryption key is missing; restore .sse-key from the matching backup");
    }
    auto store = std::make_shared<clients::encrypted_objects::EncryptedObjects>(
        std::move(plain), clients::catalog::protection::SecretProtector::open_or_create(key));
    auto catalog = services::s3::catalog::SqliteCatalog::open(catalog_path, account);
    return services::s3::S3::persistent(std::move(store), std::move(catalog), std::move(ids),
                                        std::move(clock));
}

std::shared_ptr<services::s3::S3> s3(const Foundation& foundation) {
    try {
        auto service = open_s3_state(foundation.config.data_dir, foundation.account.as_str(),
                                     foundation.ids, foundation.clock);
        service = services::s3::S3::with_region_link(std::move(service), foundation.partitions);
        service = services::s3::S3::with_limits(std::move(service), foundation.config.s3.limits);
        return service;
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

}  // namespace quoravin
