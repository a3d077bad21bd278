/*
 * Prepares the catalog directory of one account and opens the sealed stores and change logs in it.
 * The constructor works in a fixed order: check the account, weigh a missing master key against
 * sealed data, clear leftover temporary files, then open or create the key. After that, store()
 * and change_log() build a new object at each call from the directory, the name space and the one
 * shared protector. An AwsError from the catalog clients leaves as std::runtime_error, and
 * logged() turns that into Failure.
 */
#include "main/catalogs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <spdlog/spdlog.h>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/log_replay.hpp"
#include "clients/catalog/protection.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"

namespace quoravin {

namespace {

// The size is counted in bytes, so a full-width digit, three bytes in UTF-8, cannot pass. Plain
// digits also keep separators and dots out of the directory name built from the account.
bool is_account_id(std::string_view account) {
    return account.size() == 12 &&
           std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs no read permission on the file itself. stat follows symlinks, so a dangling link counts as
// absent.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Any document or change log segment in the catalog directory was sealed under the missing key; a new key would make
// it unreadable for good.
void refuse_orphaned_catalogs(const std::filesystem::path& directory) {
    // On a first start the directory does not exist yet, so no catalog can be orphaned.
    if (!metadata_readable(directory)) return;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) throw std::runtime_error("Cannot inspect catalog directory");
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        // The name alone decides, so a directory "x.json" counts too. The match is case-sensitive,
        // and a bare ".json" has no extension.
        if (entries->path().extension() == ".json" ||
            clients::catalog::log::is_segment_file_name(entries->path().filename().string())) {
            throw std::runtime_error(
                "Master key is missing for existing catalogs; restore master.key from backup");
        }
    }
    // A failed increment also ends the loop, just as a complete listing does; this check tells the
    // two apart.
    if (error) throw std::runtime_error("Cannot inspect catalog entry");
}

}  // namespace

Catalogs::Catalogs(std::string account, const std::filesystem::path& data_directory,
                   const models::service::ServiceRegistry& services) {
    if (!is_account_id(account)) {
        throw std::runtime_error("account_id must contain exactly 12 decimal digits");
    }
    directory_ = data_directory / "catalogs" / account;
    account_ = std::move(account);
    const std::filesystem::path key_path = directory_ / "master.key";
    // Both checks run before open_or_create, which would otherwise mint a key that opens nothing.
    if (!metadata_readable(key_path)) {
        // These paths are relative to the data directory, not to the account's. They come first,
        // so their message wins when catalogs exist as well.
        for (const auto& service : services.all()) {
            for (const auto& sealed : service.sealed_files) {
                if (!metadata_readable(data_directory / sealed.path)) continue;
                throw std::runtime_error("Master key is missing for " + sealed.holds +
                                         "; restore master.key from backup");
            }
        }
        refuse_orphaned_catalogs(directory_);
    }
    // Saves that a kill interrupted left their temporary files; their documents are whole.
    clients::catalog::remove_unfinished_saves(directory_);
    try {
        protector_ = clients::catalog::protection::SecretProtector::open_or_create(key_path);
    } catch (const AwsError& error) {
        throw std::runtime_error(error.to_string());
    }
    for (const auto& service : services.all()) {
        observed_.insert(observed_.end(), service.observed_catalogs.begin(),
                         service.observed_catalogs.end());
    }
}

std::string Catalogs::name_space(const std::string& name) const { return account_ + "/" + name; }

std::unique_ptr<clients::catalog::SnapshotStore> Catalogs::store(const std::string& name) const {
    std::unique_ptr<clients::catalog::SnapshotStore> store;
    try {
        store = std::make_unique<clients::catalog::DiskSnapshotStore>(directory_ / (name + ".json"),
                                                                      name_space(name), protector_);
    } catch (const AwsError& error) {
        throw std::runtime_error(error.to_string());
    }
    // Without an observer even an observed catalog gets the plain disk store.
    if (observer_ && observed(name)) store = observer_(std::move(store), name);
    // Tests list every durable file of the server from these lines.
    spdlog::debug("Catalog {}: document {}.json", name, name);
    return store;
}

std::unique_ptr<clients::catalog::ChangeLog> Catalogs::change_log(
    const std::string& name, clients::catalog::ChangeLog::Options options) const {
    std::unique_ptr<clients::catalog::ChangeLog> log;
    try {
        log = std::make_unique<clients::catalog::ChangeLog>(directory_, name, name_space(name),
                                                            protector_, options);
    } catch (const AwsError& error) {
        throw std::runtime_error(error.to_string());
    }
    spdlog::debug("Catalog {}: change log {}.log.<generation>", name, name);
    return log;
}

Catalogs::Logged Catalogs::logged(const std::string& name,
                                  clients::catalog::ChangeLog::Options options) const {
    // The braces evaluate left to right: the store opens first and is released again if the log
    // fails. Both calls have already turned AwsError into std::runtime_error.
    try {
        return {store(name), change_log(name, options)};
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
}

// Affects later store() calls only; stores handed out before stay unwrapped.
Catalogs& Catalogs::with_observer(StoreObserver observer) {
    observer_ = std::move(observer);
    return *this;
}

bool Catalogs::observed(std::string_view name) const {
    return std::find(observed_.begin(), observed_.end(), name) != observed_.end();
}

}  // namespace quoravin
