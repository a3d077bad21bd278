// The files around the S3 catalog database: the symbolic-link guards of the database path, its
// sidecars and its owner file, the owner lock that keeps a second process away, and the creation
// of owner-only files. Stateless functions, safe from any thread; an OwnerLock is owned by the
// one catalog that took it.
#pragma once

#include <filesystem>

#include "clients/unique_fd.hpp"

namespace quoravin::services::s3::catalog {

// The owner file beside a catalog: its path with the extension replaced by "owner".
std::filesystem::path owner_path(const std::filesystem::path& catalog);

// Refuses a symbolic link anywhere on the catalog path, as a sidecar ("-wal", "-shm",
// "-journal") or as the owner file, each with its own text. Throws AwsError (InternalFailure).
void check_catalog_paths(const std::filesystem::path& catalog);

// Opens (creating 0600, never truncating) the owner file and takes its exclusive lock without
// waiting. Throws AwsError "Cannot open catalog owner" or "S3 catalog already has an active owner".
clients::UniqueFd lock_owner(const std::filesystem::path& catalog);

// Creates the file 0600 when missing, refusing to follow a link (O_CREAT|O_NOFOLLOW), so that
// SQLite never creates it with the process umask. Throws AwsError "Cannot protect S3 catalog".
void create_private_file(const std::filesystem::path& path);

// Sets the database and the sidecars that exist to 0600. Throws AwsError "Cannot protect S3
// catalog".
void protect_catalog_files(const std::filesystem::path& catalog);

}  // namespace quoravin::services::s3::catalog
