// TorrentSeeder: the only seed of the torrents GetObjectTorrent hands out. Builds the metainfo
// of an opted-in object, keeps a copy of its bytes under a fresh token until the process ends
// or the version it was made from is gone (at most 16), serves ranges of them as a web seed and
// answers announces with no peers.
// Built once at start and shared by the S3 endpoint; safe to call from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/config/config.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::torrent {

inline constexpr std::size_t max_seeds = 16;
inline constexpr std::uint64_t max_object_size = 33554432;

class TorrentSeeder {
  public:
    // Throws "InvalidRequest" (400) naming the member of `s3.torrents` it refuses unless `origin`
    // is an absolute http or https URL with a host and no user information, and there is at
    // least one prefix, each with a bucket.
    static std::shared_ptr<TorrentSeeder> create(
        std::string origin, std::vector<models::config::TorrentPrefix> public_prefixes,
        std::shared_ptr<const ids::IdSource> ids);

    TorrentSeeder(const TorrentSeeder&) = delete;
    TorrentSeeder& operator=(const TorrentSeeder&) = delete;

    // GetObjectTorrent of `key` in `bucket` (`version`, else the current one): the metainfo
    // ("application/x-bittorrent") after the object's bytes are seeded under a new token. Throws
    // not_opted_in() (seed_range.hpp) outside the public prefixes (before any lookup), the errors
    // of ObjectVersions::metadata and the read, "EntityTooLarge" (413) past 32 MiB,
    // "NotImplemented" (501) for an encrypted object, "SlowDown" (503) once 16 seeds exist.
    AwsResponse torrent(S3Components& s3, std::string_view bucket, const std::string& key,
                        const std::optional<std::string>& version);
    // The seed of `token`, whole (200) or the one range of `range` (206); no body when `head`.
    // A seed serves only while `s3` still holds the very version it was made from: once that
    // version is deleted or replaced (an overwrite of the null version) the seed is dropped.
    // Throws "NoSuchKey" "Torrent seed unavailable" (404) and seed_range's refusals.
    AwsResponse seed(const S3Components& s3, std::string_view token,
                     const std::optional<std::string>& range, bool head);
    // The tracker reply, whatever the request asks.
    AwsResponse tracker() const;

    const std::string& origin() const { return origin_; }
    std::size_t seeds() const;

  private:
    TorrentSeeder(std::string origin, std::vector<models::config::TorrentPrefix> public_prefixes,
                  std::shared_ptr<const ids::IdSource> ids);
    bool opted_in(std::string_view bucket, std::string_view key) const;

    std::string origin_;
    std::vector<models::config::TorrentPrefix> public_prefixes_;
    std::shared_ptr<const ids::IdSource> ids_;
    // A seeded copy and the version it was made from.
    struct Seed {
        Body bytes;  // immutable, shared with the replies that serve them whole
        std::string bucket;
        std::string key;
        std::string version;  // "null" for the null version
        std::string blob;     // the version's body in the blob store, new with every write
    };
    // Whether `s3` still holds the version `seed` was made from.
    static bool current(const S3Components& s3, const Seed& seed);

    mutable std::mutex mutex_;
    std::map<std::string, Seed, std::less<>> seeds_;
};

}  // namespace quoravin::services::s3::torrent
