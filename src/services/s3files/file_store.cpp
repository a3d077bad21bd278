/*
 * Ties the saved file catalog to the NFS exports and the synchronizer, which both work on this
 * store. A store is first started, or attached and then loaded, and either way needs encrypted
 * storage. Only after that does with_provider() accept the NFS settings, which it checks member by
 * member. Loading ends by opening the exports again, and the destructor waits for that step before
 * stopping them. Synchronization runs as a background loop that holds the store weakly.
 */
#include "services/s3files/file_store.hpp"

#include <algorithm>
#include <chrono>

#include "models/config/refusal.hpp"
#include "models/ip_network.hpp"
#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/nfs/exports.hpp"
#include "services/s3files/nfs/runtime.hpp"
#include "services/s3files/sync/synchronizer.hpp"

namespace quoravin::services::s3files {

namespace {

// "prefix-" and 8 or 17 lower-case hexadecimal digits.
bool aws_id(std::string_view text, std::string_view prefix) {
    // On a text shorter than the prefix, substr(0, n) gives what there is and the comparison
    // fails, so the next substr cannot start past the end.
    if (text.substr(0, prefix.size()) != prefix) return false;
    const auto digits = text.substr(prefix.size());
    if (digits.size() != 8 && digits.size() != 17) return false;
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Checks `s3.files_nfs`: each refusal names the member it refuses and what it accepts.
void check_provider(const LocalNfsConfig& provider) {
    using models::config::refusal;
    const std::string key = "s3.files_nfs.";
    const auto require = [](bool holds, const std::string& setting, std::string_view accepted) {
        if (!holds) throw validation_error(refusal(setting, accepted));
    };
    const auto bind = models::ip_network::address(provider.bind_ip);
    require(bind && !bind->v6, key + "bind_ip", "an IPv4 address");
    const auto advertised = models::ip_network::address(provider.advertised_ipv4);
    const bool unspecified = advertised && !advertised->v6 && advertised->address[0] == 0 &&
                             advertised->address[1] == 0 && advertised->address[2] == 0 &&
                             advertised->address[3] == 0;
    require(advertised && !advertised->v6 && !unspecified, key + "advertised_ipv4",
            "an IPv4 address other than 0.0.0.0");
    // The upper bound, 67'108'864, is 64 MiB.
    require(provider.max_cache_bytes >= 1 && provider.max_cache_bytes <= 67'108'864,
            key + "max_cache_bytes", models::config::whole_number(1, 67'108'864));
    require(provider.client_idle_seconds >= 1 && provider.client_idle_seconds <= 86'400,
            key + "client_idle_seconds", models::config::whole_number(1, 86'400));
    for (const auto& [subnet, settings] : provider.subnets) {
        require(aws_id(subnet, "subnet-"), key + "subnets key `" + subnet + "`",
                "a subnet id: \"subnet-\" and 8 or 17 lower-case hexadecimal digits");
        const std::string groups = key + "subnets." + subnet + ".security_groups";
        // The group ids of a subnet are checked in a pass of their own, so a bad id is refused
        // before any bad client list of that subnet.
        for (const auto& [group, clients] : settings.security_groups) {
            require(aws_id(group, "sg-"), groups + " key `" + group + "`",
                    "a security group id: \"sg-\" and 8 or 17 lower-case hexadecimal digits");
        }
        for (const auto& [group, clients] : settings.security_groups) {
            // all_of is true for an empty list, so emptiness is tested separately. Clients may be
            // IPv4 or IPv6, unlike the two addresses above.
            const bool addresses =
                !clients.empty() && std::all_of(clients.begin(), clients.end(), [](const auto& c) {
                    return models::ip_network::address(c).has_value();
                });
            require(addresses, groups + "." + group, "a list of one or more client IP addresses");
        }
    }
}

}  // namespace

// Members are built in the order the class declares them, whatever the order written here. The
// exports take *synchronizer_, so synchronizer_ has to be declared before exports_.
FileStore::FileStore(std::string account, std::shared_ptr<const BackingObjects> s3,
                     std::shared_ptr<const clock::Clock> clock,
                     std::shared_ptr<const ids::IdSource> ids, std::string name_space)
    : Files(std::move(account), std::move(s3), std::move(clock), std::move(ids),
            std::move(name_space)),
      synchronizer_(std::make_unique<Synchronizer>(*this)),
      exports_(std::make_unique<Exports>(*this, *synchronizer_)) {}

FileStore& FileStore::with_handle_secret(const HandleSecret& secret) {
    handle_secret_ = secret;
    return *this;
}

void FileStore::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                      std::shared_ptr<clients::catalog::ChangeLog> log) {
    // Checked before started_ is set, so a refused store leaves with_provider() refusing too.
    if (!store->encrypted()) throw AwsError::internal("S3 Files requires encrypted storage");
    started_ = true;
    state_.start(std::move(store), std::move(log));
}

FileStore::~FileStore() {
    // The load's last step restarts the exports: it must be over before they stop and go.
    state_.end_load();
    exports_->stop_exports();
}

void FileStore::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                              std::shared_ptr<clients::catalog::ChangeLog> log,
                              std::function<void(std::exception_ptr)> finished,
                              std::chrono::milliseconds pause) {
    attach(std::move(store), std::move(log));
    load_attached(std::move(finished), pause);
}

// Separate from the load so that with_provider() can be called in between: it needs started_,
// which is set here, but not a loaded catalog.
void FileStore::attach(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log) {
    if (!store->encrypted()) throw AwsError::internal("S3 Files requires encrypted storage");
    started_ = true;
    attached_store_ = std::move(store);
    attached_log_ = std::move(log);
}

// Moves the attached store and log away, so each call needs an attach() before it.
void FileStore::load_attached(std::function<void(std::exception_ptr)> finished,
                              std::chrono::milliseconds pause) {
    // The saved mount targets listen again before the first call is let through.
    state_.start_loading(std::move(attached_store_), std::move(attached_log_), std::move(finished),
                         pause, [this] { exports_->restart_exports(); });
}

void FileStore::stop() { state_.stop(); }

FileStore& FileStore::with_provider(LocalNfsConfig provider,
                                    std::shared_ptr<const FilesAuthorizer> authorizer,
                                    bool store_encrypted) {
    if (!started_ || !store_encrypted) {
        throw AwsError::internal(
            "S3 Files provider requires encrypted durable cache and encrypted S3 store");
    }
    // Runs before anything is assigned: settings that are refused leave the earlier provider and
    // authorizer in place.
    check_provider(provider);
    provider_ = std::move(provider);
    authorizer_ = std::move(authorizer);
    return *this;
}

void FileStore::start_synchronization(const std::shared_ptr<FileStore>& store,
                                      std::shared_ptr<const loops::Pace> pace,
                                      std::shared_ptr<background::Background> runner) {
    // The task captures a weak pointer, so waiting in the runner does not keep the store alive. A
    // shared pointer here would put off the destructor, and with it the stop of the exports, for
    // as long as the task exists.
    runner->submit([pace, weak = std::weak_ptr<FileStore>(store)] {
        loops::DelayLoop<FileStore> loop(pace, std::chrono::seconds(1), weak, [](FileStore& files) {
            loops::run_round({"S3 Files synchronization will retry", true,
                              "S3 Files synchronization interrupted"},
                             [&] { files.synchronizer().synchronize_all(); });
        });
        loop.run();
    });
}

}  // namespace quoravin::services::s3files
