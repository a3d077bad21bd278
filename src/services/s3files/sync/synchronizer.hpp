// Synchronizer: the file cache of S3 Files and its synchronisation with the backing buckets:
// bringing a file's content in, reading an object for a file system's role, one pass of a file
// system and every file system in turn. What each does and throws: sync/cache.hpp. A component
// of the store (`FileStore`, file_store.hpp), which hands it the state and its settings
// (`Files`); safe from any thread, two `synchronize_all` runs never overlap.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "services/s3files/book.hpp"

namespace quoravin::services::s3files {

class Files;

class Synchronizer {
  public:
    explicit Synchronizer(Files& store) : store_(store) {}
    Synchronizer(const Synchronizer&) = delete;
    Synchronizer& operator=(const Synchronizer&) = delete;

    void ensure_cached(const std::string& fs_id, std::uint64_t inode);
    std::string fetch_bytes(const FileSystem& fs, const std::string& key,
                            const std::optional<std::string>& version) const;
    std::uint64_t synchronize(const std::string& fs_id);
    std::uint64_t synchronize_all();

  private:
    Files& store_;
    // Held by `synchronize_all` for its whole run, so that two runs never overlap.
    std::mutex sync_mutex_;
};

}  // namespace quoravin::services::s3files
