// SqliteCatalog: the S3 catalog in one SQLite file ("s3/catalog.sqlite" of the data directory),
// one row per bucket and one per current object, version, upload and part, each holding the
// record's compact JSON. A save writes only the rows of the entries that changed, after checking
// that each holds what the caller's previous value says. Shared by reference counting; one
// connection behind one mutex, so operations never interleave; the owner file's exclusive lock
// keeps any second process off the file for the catalog's lifetime.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clients/sqlite/database.hpp"
#include "clients/unique_fd.hpp"
#include "models/error.hpp"
#include "services/s3/catalog/catalog.hpp"
#include "services/locks/combiner.hpp"

namespace quoravin::services::s3::catalog {

class SqliteCatalog final : public Catalog {
  public:
    // Opens the catalog file for `account`, creating it (0600, with its owner file) when missing.
    // Throws AwsError (InternalFailure) naming the refused step, e.g. "S3 catalog format or
    // account does not match".
    static std::shared_ptr<SqliteCatalog> open(const std::filesystem::path& path,
                                               std::string account);
    ~SqliteCatalog() override;

    const std::string& account() const override { return account_; }
    // Checks the file's integrity first ("S3 catalog is corrupt"), which reads every page.
    BucketMap load() override;
    std::optional<Object> object(std::string_view bucket, std::string_view key,
                                 std::optional<std::string_view> version_id) override;
    // Saves of different buckets that arrive while a transaction commits share the next one
    // (group commit): each returns or throws only after the COMMIT that holds it.
    void save(const SealedBucket* before, const SealedBucket* after) override;

    struct Change {
        const SealedBucket* before = nullptr;
        const SealedBucket* after = nullptr;
    };
    // Stores the changes in one transaction, each in a savepoint of its own: a change that fails
    // is rolled back alone and the others stay. One result per change, none for a stored one;
    // when the COMMIT itself fails every change fails.
    std::vector<std::optional<models::error::AwsError>> save_batch(
        const std::vector<Change>& changes);

    // Rows changed since the catalog opened (SQLite's total changes). For tests.
    std::int64_t total_changes();

  private:
    struct Statements;
    // One save waiting for the transaction that will hold it.
    struct Pending {
        Change change;
        std::optional<models::error::AwsError> error;
    };
    // One change in the open transaction, under a savepoint; throws AwsError.
    void store_change(const Change& change);
    SqliteCatalog(std::string account, clients::sqlite::Database database, clients::UniqueFd owner);

    // Destroyed in reverse: the statements, then the connection, then the owner lock.
    std::string account_;
    clients::UniqueFd owner_;
    std::mutex mutex_;
    clients::sqlite::Database database_;
    std::unique_ptr<Statements> statements_;

    // The saves waiting for the next transaction (one queue, under one name); at most this many
    // share one transaction, so that none waits behind an unbounded one.
    locks::Combiner<Pending> queue_{256};
};

}  // namespace quoravin::services::s3::catalog
