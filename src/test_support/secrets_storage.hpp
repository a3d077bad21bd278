// SecretsStorage: what a Secrets Manager test opens the service on: a fresh directory for its
// sealed change log, a manual clock at 1,700,000,000 s since the epoch, sequential ids, an
// in-memory snapshot store and one fixed protector (the key 7, 0, 0 …). Opening again over the
// same storage is a restart. A test fixture derives from it; owned by one test, not shared
// between threads.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/protection.hpp"
#include "services/ids/id_source.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/logged_storage.hpp"

namespace quoravin::test_support {

// The storage of LoggedStorage, with ids and a protector: the service's log is sealed.
struct SecretsStorage : LoggedStorage {
    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector =
        clients::catalog::protection::SecretProtector::from_key(std::array<unsigned char, 32>{7});

    // A service of `account` (name space "<account>/secretsmanager") on the storage, given its
    // peers by `prepare` before it starts.
    std::shared_ptr<services::secretsmanager::SecretsManager> opened(
        const std::string& account,
        const std::function<void(services::secretsmanager::SecretsManager&)>& prepare = {})
        const {
        const auto name_space = account + "/secretsmanager";
        auto service = std::make_shared<services::secretsmanager::SecretsManager>(
            account, ids, clock, name_space);
        if (prepare) prepare(*service);
        service->start(store, std::make_shared<clients::catalog::ChangeLog>(
                                  directory.path(), "secretsmanager", name_space, protector,
                                  clients::catalog::ChangeLog::Options{}));
        return service;
    }
};

}  // namespace quoravin::test_support
