#include "main/iam_factory.hpp"

#include <cstdlib>
#include <stdexcept>

#include "main/catalogs.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "models/utf8.hpp"
#include "services/iam/directory.hpp"

namespace quoravin {

std::optional<services::iam::authentication::RootCredentials> root_credentials_from_environment() {
    const char* key_id = std::getenv("QUORAVIN_IAM_ROOT_ACCESS_KEY_ID");
    const char* secret = std::getenv("QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY");
    if (key_id == nullptr && secret == nullptr) return std::nullopt;
    const auto usable = [](const char* value) {
        return value != nullptr && *value != '\0' && models::utf8::valid(value);
    };
    if (!usable(key_id) || !usable(secret)) {
        throw Failure(
            "Both IAM root credential environment values must be configured together and "
            "nonempty");
    }
    return services::iam::authentication::RootCredentials{key_id, secret};
}

std::shared_ptr<services::iam::directory::Iam> iam(const Foundation& foundation,
                                                   const Catalogs& catalogs) {
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store("iam");
        log = catalogs.change_log("iam");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    std::shared_ptr<services::iam::directory::Iam> directory;
    try {
        directory = services::iam::directory::Iam::with_store(
            foundation.account.as_str(), foundation.ids, foundation.clock, std::move(store),
            std::move(log), catalogs.protector(),
            std::make_shared<services::iam::credentials::OsSecrets>());
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    directory->with_background(foundation.background);
    schedule_iam_activity(foundation, [directory = std::weak_ptr(directory)] {
        if (const auto alive = directory.lock()) alive->flush_activity();
    });
    if (auto root = root_credentials_from_environment()) {
        directory->with_root_credentials(std::move(*root));
    }
    directory->resume_service_linked_deletions();
    return directory;
}

}  // namespace quoravin
