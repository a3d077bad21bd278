#include "main/iam_factory.hpp"

#include <cstdlib>
#include <stdexcept>

#include "main/catalogs.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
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

std::optional<RootMfaBootstrap> root_mfa_from_environment() {
    const char* serial = std::getenv("QUORAVIN_IAM_ROOT_MFA_SERIAL");
    const char* seed = std::getenv("QUORAVIN_IAM_ROOT_MFA_BASE32_SEED");
    if (serial == nullptr && seed == nullptr) return std::nullopt;
    const auto usable = [](const char* value) {
        return value != nullptr && *value != '\0' && models::utf8::valid(value);
    };
    if (!usable(serial) || !usable(seed)) {
        throw Failure(
            "Both root MFA bootstrap environment values must be configured together and "
            "nonempty");
    }
    return RootMfaBootstrap{serial, seed};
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
    if (auto root = root_credentials_from_environment()) {
        directory->with_root_credentials(std::move(*root));
    }
    if (const auto mfa = root_mfa_from_environment()) {
        // The refusal names neither value: its text is the enrolment's own.
        try {
            directory->configure_root_mfa(mfa->serial, mfa->seed);
        } catch (const AwsError& error) {
            throw Failure(error.to_string());
        }
    }
    return directory;
}

}  // namespace quoravin
