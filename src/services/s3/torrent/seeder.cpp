/*
 * Turns an opted-in object into a torrent and then serves its bytes from memory. `torrent` reads
 * the whole object, derives the info dictionary and a token from it, stores the copy in the seed
 * map and returns a metainfo whose web seed URL carries the token. `seed` finds the copy by that
 * token, confirms that the object still has the same blob, and serves it or drops it. The mutex
 * guards only the map: reads, hashing and S3 lookups run outside it, so slow work for one request
 * does not hold up the others.
 */
#include "services/s3/torrent/seeder.hpp"

#include <algorithm>

#include "clients/objects/object_store.hpp"
#include "models/config/refusal.hpp"
#include "models/hex.hpp"
#include "models/s3/records.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/public_url.hpp"
#include "services/s3/torrent/metainfo.hpp"
#include "services/s3/torrent/seed_range.hpp"

namespace quoravin::services::s3::torrent {

namespace {

// The version's `size` bytes, read to the end into one buffer allocated once; a stream longer
// than recorded is read one byte past the limit at most.
std::string read_all(clients::objects::ByteReader& reader, std::uint64_t size) {
    // The spare byte keeps the loop going once `size` bytes are in, so the reader is asked again
    // and can report its end.
    std::string out(static_cast<std::size_t>(std::min(size, max_object_size)) + 1, '\0');
    std::size_t filled = 0;
    while (filled < out.size()) {
        // A read may return fewer bytes than asked for, so each one continues where the last
        // stopped; only 0 ends the stream.
        const auto got = reader.read(out.data() + filled, out.size() - filled);
        if (got == 0) break;
        filled += got;
    }
    // Cuts the zero filling, which would otherwise be hashed and served as content.
    out.resize(filled);
    return out;
}

}  // namespace

std::shared_ptr<TorrentSeeder> TorrentSeeder::create(
    std::string origin, std::vector<models::config::TorrentPrefix> public_prefixes,
    std::shared_ptr<const ids::IdSource> ids) {
    if (!ids) throw std::invalid_argument("TorrentSeeder needs an identifier source");
    // Built from `s3.torrents`: each refusal names the member it refuses.
    const auto refuse = [](std::string setting, std::string_view accepted) {
        return AwsError("InvalidRequest", models::config::refusal(setting, accepted), 400);
    };
    if (!usable_public_url(origin)) throw refuse("s3.torrents.origin", public_url_form);
    if (public_prefixes.empty()) {
        throw refuse("s3.torrents.public_prefixes", "a list of at least one prefix");
    }
    // Only the bucket must be non-empty: an empty prefix is valid and opts in the whole bucket.
    // The index in the message counts from zero.
    for (std::size_t k = 0; k < public_prefixes.size(); ++k) {
        if (public_prefixes[k].bucket.empty()) {
            throw refuse("s3.torrents.public_prefixes[" + std::to_string(k) + "].bucket",
                         "a bucket name");
        }
    }
    // The constructor is private, which rules out `make_shared`. Trailing slashes go because the
    // announce and data paths begin with one.
    return std::shared_ptr<TorrentSeeder>(new TorrentSeeder(
        without_trailing_slashes(std::move(origin)), std::move(public_prefixes), std::move(ids)));
}

TorrentSeeder::TorrentSeeder(std::string origin,
                             std::vector<models::config::TorrentPrefix> public_prefixes,
                             std::shared_ptr<const ids::IdSource> ids)
    : origin_(std::move(origin)),
      public_prefixes_(std::move(public_prefixes)),
      ids_(std::move(ids)) {}

bool TorrentSeeder::opted_in(std::string_view bucket, std::string_view key) const {
    for (const auto& entry : public_prefixes_) {
        // The prefix is compared as plain text, with no regard for path segments: "open" would
        // match "opened/x" too, while "open/" does not.
        if (entry.bucket == bucket && key.starts_with(entry.prefix)) return true;
    }
    return false;
}

AwsResponse TorrentSeeder::torrent(S3Components& s3, std::string_view bucket,
                                   const std::string& key,
                                   const std::optional<std::string>& version) {
    // Comes before the lookup, so the refusal does not reveal whether a closed key exists.
    if (!opted_in(bucket, key)) throw not_opted_in();
    const auto record = s3.objects().metadata(bucket, key, version);
    // The recorded size is tested before the body is opened, so an object past the limit is never
    // read into memory.
    if (record->size > max_object_size) {
        throw AwsError("EntityTooLarge", "Torrent object exceeds local limit", 413);
    }
    if (record->headers.contains("x-quoravin-object-encryption")) {
        throw AwsError("NotImplemented",
                       "Encrypted objects are excluded from public torrent distribution", 501);
    }
    auto reader =
        s3.objects().open_object_reader(bucket, key, version, 0, record->size, record->blob);
    std::string content;
    try {
        content = read_all(*reader, record->size);
    } catch (const clients::objects::ReadFailure&) {
        throw AwsError::internal("Torrent source read failed");
    }
    const auto info = info_dictionary(file_name(key), content);
    // The UUID gives each call a token of its own, so asking twice for one object takes two places
    // in the map.
    const auto token = models::hex::encode(sha1(info)) + "-" + ids_->uuid();
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock as the insertion, so two threads cannot both take the last
        // place. A seed whose object has changed still counts until a request for its token
        // removes it.
        if (seeds_.size() >= max_seeds) {
            throw AwsError("SlowDown", "Public seeder capacity reached; restart or remove seeds",
                           503);
        }
        // A record without a version id is stored as "null", so that later lookups ask for that
        // version and not for whichever is current by then.
        seeds_.insert_or_assign(token, Seed{Body(std::move(content)), std::string(bucket), key,
                                            record->version_id.value_or("null"), record->blob});
    }
    return AwsResponse(200, "application/x-bittorrent", metainfo(origin_, info, token));
}

bool TorrentSeeder::current(const S3Components& s3, const Seed& seed) {
    try {
        // Finding the version is not enough: an overwritten null version is still called "null",
        // and only its blob differs.
        return s3.objects().metadata(seed.bucket, seed.key, seed.version)->blob == seed.blob;
    } catch (const AwsError&) {
        return false;  // the bucket, the key or the version is gone
    }
}

AwsResponse TorrentSeeder::seed(const S3Components& s3, std::string_view token,
                                const std::optional<std::string>& range, bool head) {
    // A seed's bytes are immutable: they are shared out of the map, checked against the object
    // and copied (a range only) without holding the lock.
    const auto unavailable = [] { return AwsError("NoSuchKey", "Torrent seed unavailable", 404); };
    Seed found;
    {
        std::lock_guard lock(mutex_);
        const auto at = seeds_.find(token);
        if (at == seeds_.end()) throw unavailable();
        found = at->second;
    }
    if (!current(s3, found)) {
        // The version never comes back: the seed goes, and its place with it.
        std::lock_guard lock(mutex_);
        // The lock was released during the check, so another request may have removed the seed
        // already; the map is searched again instead of reusing the earlier iterator.
        if (const auto at = seeds_.find(token); at != seeds_.end()) seeds_.erase(at);
        throw unavailable();
    }
    const Body& seed = found.bytes;
    const auto bytes = seed.view();
    SeedRange served{0, bytes.size()};
    // Runs for `head` as well, so a bad range is refused alike with and without a body.
    if (range) served = seed_range(*range, bytes.size());
    // "bytes=3-5" of 10 bytes is served as [3, 6): the count is 3 and the content range "bytes
    // 3-5/10".
    const auto count = served.end - served.start;
    Body body;
    if (!head) body = range ? Body(std::string(bytes.substr(served.start, count))) : seed;
    AwsResponse reply(range ? 206 : 200, "application/octet-stream", std::move(body));
    reply.with_header("accept-ranges", "bytes");
    // Set from the count and not from the body, which is empty for `head`.
    reply.with_header("content-length", std::to_string(count));
    if (range) {
        // `end - 1` cannot wrap, because `seed_range` refuses empty ranges.
        reply.with_header("content-range", "bytes " + std::to_string(served.start) + "-" +
                                               std::to_string(served.end - 1) + "/" +
                                               std::to_string(bytes.size()));
    }
    return reply;
}

AwsResponse TorrentSeeder::tracker() const {
    return AwsResponse(200, "text/plain", std::string(tracker_reply));
}

std::size_t TorrentSeeder::seeds() const {
    std::lock_guard lock(mutex_);
    return seeds_.size();
}

}  // namespace quoravin::services::s3::torrent
