// Catalogs: the registry that checks the account, guards against a lost master key and hands out
// one sealed catalog store per catalog name. Built once at start, then shared read-only; safe to
// use from any thread. Each store and change log handed out is named in a debug line
// ("Catalog <name>: document <name>.json", "... change log <name>.log.<generation>"), from which
// the damage tests list every catalog the server keeps.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin {

namespace clients::catalog::protection {
class SecretProtector;
}

class Catalogs {
public:
    // Wraps the store of an observed catalog so that its committed changes are reported.
    using StoreObserver = std::function<std::unique_ptr<clients::catalog::SnapshotStore>(
        std::unique_ptr<clients::catalog::SnapshotStore> store, const std::string& name)>;

    // Checks the account (twelve decimal digits), refuses to start when the master key is gone
    // while data sealed under it exists (a catalog, or a file one of the descriptors of
    // `services`, every service the process knows, lists), and opens or creates "master.key" in
    // the account's catalog directory under `data_directory`. Throws std::runtime_error with the
    // one-line text that ends the start.
    Catalogs(std::string account, const std::filesystem::path& data_directory,
             const models::service::ServiceRegistry& services);

    // The name space one catalog is sealed under, "<account>/<name>", which its service names
    // its sealed values with too.
    std::string name_space(const std::string& name) const;

    // The sealed store of one catalog: "<name>.json" in the catalog directory, under the
    // catalog's name space. Throws std::runtime_error with the store's failure text.
    std::unique_ptr<clients::catalog::SnapshotStore> store(const std::string& name) const;

    // The change log of one catalog, beside its store: segments "<name>.log.<generation>" in the
    // catalog directory, sealed under the same namespace. Throws std::runtime_error with the
    // log's failure text.
    std::unique_ptr<clients::catalog::ChangeLog> change_log(
        const std::string& name, clients::catalog::ChangeLog::Options options = {}) const;

    // The store and the change log of one catalog, as a service's factory opens them. Throws
    // Failure, which ends the start, with the failure text of either.
    struct Logged {
        std::shared_ptr<clients::catalog::SnapshotStore> store;
        std::shared_ptr<clients::catalog::ChangeLog> log;
    };
    Logged logged(const std::string& name,
                  clients::catalog::ChangeLog::Options options = {}) const;

    // Attaches the observer applied to the stores of the observed catalogs.
    Catalogs& with_observer(StoreObserver observer);

    // Whether changes of this catalog are reported to the audit hub: one a service's descriptor
    // lists among its observed catalogs.
    bool observed(std::string_view name) const;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& account() const { return account_; }
    const std::shared_ptr<const clients::catalog::protection::SecretProtector>& protector() const {
        return protector_;
    }

private:
    std::filesystem::path directory_;
    std::string account_;
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector_;
    StoreObserver observer_;
    // The observed catalogs the services' descriptors list.
    std::vector<std::string> observed_;
};

}  // namespace quoravin
