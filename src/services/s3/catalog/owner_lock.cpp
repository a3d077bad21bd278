/*
 * Guards the files of a catalog on disk: it refuses paths with symbolic links, lets one owner at a
 * time hold the catalog and restricts the files to their user. Ownership is an flock on a separate
 * owner file and lasts as long as the descriptor that lock_owner returns. Failures are thrown as
 * internal AwsErrors.
 */
#include "services/s3/catalog/owner_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "models/error.hpp"

namespace quoravin::services::s3::catalog {

namespace fs = std::filesystem;
using models::error::AwsError;

namespace {

constexpr const char* kSidecars[] = {"-wal", "-shm", "-journal"};

// True when the path names a symbolic link; a missing path is no link.
bool is_link(const fs::path& path) {
    struct stat status;
    // lstat looks at the link itself, where stat would report its target.
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
    return fs::path(path.native() + suffix);
}

}  // namespace

fs::path owner_path(const fs::path& catalog) {
    fs::path owner = catalog;
    // Replaces the extension where sidecars append to the full name: "s3.db" gives "s3.owner" but
    // "s3.db-wal".
    owner.replace_extension("owner");
    return owner;
}

void check_catalog_paths(const fs::path& catalog) {
    // Made absolute so that the walk also covers the directories above a relative path. It ends at
    // the root, which is its own parent.
    const fs::path absolute = catalog.is_absolute() ? catalog : fs::absolute(catalog);
    for (fs::path walk = absolute;; walk = walk.parent_path()) {
        if (is_link(walk)) throw AwsError::internal("Catalog paths cannot contain symlinks");
        if (walk == walk.parent_path()) break;
    }
    for (const char* suffix : kSidecars) {
        if (is_link(with_suffix(catalog, suffix))) {
            throw AwsError::internal("Catalog sidecar cannot be a symlink");
        }
    }
    if (is_link(owner_path(catalog))) throw AwsError::internal("Catalog owner cannot be a symlink");
}

clients::UniqueFd lock_owner(const fs::path& catalog) {
    const fs::path owner = owner_path(catalog);
    clients::UniqueFd fd(::open(owner.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw AwsError::internal("Cannot open catalog owner");
    int status;
    do {
        // Does not wait for another holder but fails at once. Only an interrupted call is
        // repeated.
        status = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) throw AwsError::internal("S3 catalog already has an active owner");
    return fd;
}

void create_private_file(const fs::path& path) {
    // Creates the file if needed and keeps the contents of an existing one. The mode applies only
    // on creation, so protect_catalog_files sets it again.
    clients::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw AwsError::internal("Cannot protect S3 catalog");
}

void protect_catalog_files(const fs::path& catalog) {
    if (::chmod(catalog.c_str(), 0600) != 0) throw AwsError::internal("Cannot protect S3 catalog");
    for (const char* suffix : kSidecars) {
        const fs::path sidecar = with_suffix(catalog, suffix);
        struct stat status;
        if (::lstat(sidecar.c_str(), &status) != 0) continue;
        // The type is checked first because chmod would follow a link to its target.
        if (!S_ISREG(status.st_mode) || ::chmod(sidecar.c_str(), 0600) != 0) {
            throw AwsError::internal("Cannot protect S3 catalog");
        }
    }
}

}  // namespace quoravin::services::s3::catalog
