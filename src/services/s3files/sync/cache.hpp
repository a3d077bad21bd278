// The file cache and the bucket synchronisation of S3 Files, as members of `Synchronizer`
// (declared in synchronizer.hpp, defined in cache.cpp and pass.cpp):
//
// - `ensure_cached(fs, inode)`: brings a file's content from the bucket into its node (one
//   transaction, the role's "s3:GetObject" checked on every call); a node already cached whose
//   `accessed` equals now stages nothing. Throws "NotImplemented" "NFS provider unavailable"
//   (501), 404 for no live node of that inode, "ServiceQuotaExceededException" "File cache
//   quota exceeded" (507), the authorizer's and the read's errors.
// - `fetch_bytes(fs, key, version)`: the object's bytes read and decrypted on behalf of the
//   file system's role.
// - `synchronize(fs)`: one pass (one transaction): import of covered objects, write-back of
//   dirty nodes once they are quiet (`quiet`), tombstones to delete markers, expiry, the cache
//   limit; the count of changes.
// - `synchronize_all()`: every file system in turn, a failure recorded as its `error`.
// - `FileStore::start_synchronization(store, pace, runner)`: the worker, 1 s after each run.
//
// This header holds what the pass and the cache share with their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/s3/records.hpp"
#include "models/s3files/state.hpp"

namespace quoravin::services::s3files::sync {

// The object metadata a write-back writes and the import reads.
inline constexpr std::string_view producer_key = "x-quoravin-files-producer";
inline constexpr std::string_view mode_key = "x-amz-meta-s3files-mode";
inline constexpr std::string_view uid_key = "x-amz-meta-s3files-uid";
inline constexpr std::string_view gid_key = "x-amz-meta-s3files-gid";
inline constexpr std::string_view mtime_key = "x-amz-meta-s3files-mtime";

// A dirty file is written back only once no creation, WRITE or SETATTR changed it for more
// than this many whole seconds of the store's clock (`Node::changed`): a copy in progress
// becomes one version, not one per pass. Whole seconds make the quiet 2 to 3 s.
inline constexpr std::int64_t settle_seconds = 2;
bool quiet(const models::s3files::Node& node, std::int64_t now);

// The producer token of a node: "<fs id>:<inode>:<sha-256 hex of bytes:deleted:mode:uid:gid:
// modified>".
std::string producer_token(const std::string& fs_id, const models::s3files::Node& node);

// The imported mode: the value with one optional "+" removed, octal digits below 0o1000; else
// 0o666.
std::uint32_t imported_mode(const std::optional<std::string>& value);
// The imported time: a signed decimal from 0 to 4294967295; else `fallback`.
std::int64_t imported_mtime(const std::optional<std::string>& value, std::int64_t fallback);

}  // namespace quoravin::services::s3files::sync
