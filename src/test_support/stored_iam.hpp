// StoredIam: an IAM directory over a sealed catalog store and change log in a fresh temporary
// directory, with a manual clock and sequential identifiers, that a test can open again to see
// what was made durable. For unit tests only; owned by one test.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "services/iam/directory.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::test_support {

// Writes `change` straight into the directory's state, for fixtures that no operation makes
// (records planted as a background task would leave them, or corrupt on purpose).
template <class Change>
void plant(services::iam::directory::Iam& iam, Change&& change) {
    iam.catalog().transact(std::forward<Change>(change));
}

class StoredIam {
  public:
    static constexpr const char* account = "123456789012";

    StoredIam() {
        std::array<unsigned char, clients::catalog::protection::SecretProtector::key_size> key{};
        key.fill(7);
        protector_ = clients::catalog::protection::SecretProtector::from_key(key);
    }

    // A directory over the stored document and its log (the seeded state when nothing is
    // stored yet). A directory opened again while the first lives only reads what the first made
    // durable; it must change nothing.
    std::shared_ptr<services::iam::directory::Iam> open() const {
        return services::iam::directory::Iam::with_store(account, ids, clock, store(), log(),
                                                         protector_, secrets);
    }
    // With any catalog store in place of the document.
    std::shared_ptr<services::iam::directory::Iam> open(
        std::shared_ptr<clients::catalog::SnapshotStore> store) const {
        return services::iam::directory::Iam::with_store(account, ids, clock, std::move(store),
                                                         log(), protector_, secrets);
    }

    std::shared_ptr<clients::catalog::DiskSnapshotStore> store() const {
        return std::make_shared<clients::catalog::DiskSnapshotStore>(directory_ / "iam.json", "iam",
                                                                     protector_);
    }
    std::shared_ptr<clients::catalog::ChangeLog> log() const {
        return std::make_shared<clients::catalog::ChangeLog>(
            directory_.path(), "iam", "iam", protector_, clients::catalog::ChangeLog::Options{},
            files);
    }
    const std::filesystem::path& directory() const { return directory_.path(); }

    // The protector of the store, which also seals the directory's secrets.
    const std::shared_ptr<const clients::catalog::protection::SecretProtector>& protector() const {
        return protector_;
    }

    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::milliseconds(1773500966250)});
    std::shared_ptr<const services::iam::credentials::SecretSource> secrets =
        std::make_shared<services::iam::credentials::OsSecrets>();
    // The file layer of the logs `open` makes.
    std::shared_ptr<clients::catalog::LogFiles> files = clients::catalog::LogFiles::system();

  private:
    TempDirectory directory_;
    std::shared_ptr<const clients::catalog::protection::SecretProtector> protector_;
};

}  // namespace quoravin::test_support
