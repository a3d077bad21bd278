// The file cache of S3 Files: `ensure_cached`, `fetch_bytes`, and the metadata rules that the pass
// shares with it.
#include "services/s3files/sync/cache.hpp"

#include <charconv>
#include <limits>

#include "models/base64.hpp"
#include "models/caller.hpp"
#include "models/digest.hpp"
#include "models/s3/arns.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/paths.hpp"
#include "services/s3files/sync/index.hpp"
#include "services/s3files/sync/staging.hpp"
#include "services/s3files/sync/synchronizer.hpp"

namespace quoravin::services::s3files {

namespace sync {

// A change of content, deletion mark, mode, owner or time gives another digest, while the file
// system and inode stay readable in front of it. The field order and separators are part of the
// format: altering them would make tokens already written stop matching.
std::string producer_token(const std::string& fs_id, const Node& node) {
    // The content as the catalog stores it (base64), as every token written so far has it.
    const auto fingerprint = models::base64::encode(node.content()) + ":" +
                             (node.deleted ? "true" : "false") + ":" + std::to_string(node.mode) +
                             ":" + std::to_string(node.uid) + ":" + std::to_string(node.gid) + ":" +
                             std::to_string(node.modified);
    return fs_id + ":" + std::to_string(node.inode) + ":" + models::digest::sha256_hex(fingerprint);
}

// The comparison is strict: a node changed at 100 is not yet quiet at 102, where the difference is
// 2, and is quiet at 103.
bool quiet(const Node& node, std::int64_t now) {
    // A clock set back counts as quiet rather than holding the file forever.
    return now < node.changed || now - node.changed > settle_seconds;
}

std::uint32_t imported_mode(const std::optional<std::string>& value) {
    constexpr std::uint32_t fallback = 0666;
    const auto mode = value ? octal_value(*value) : std::nullopt;
    // The limit is 512 in decimal: "777" is kept, while "1000" and text that is not octal give the
    // fallback.
    return mode && *mode < 01000 ? *mode : fallback;
}

std::int64_t imported_mtime(const std::optional<std::string>& value, std::int64_t fallback) {
    if (!value) return fallback;
    std::string_view text = *value;
    // `std::from_chars` accepts no leading plus, so one is removed by hand: "+5" reads as 5, while
    // "++5" gives the fallback.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return fallback;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be used up, so "12x" gives the fallback, as does a number too large for
    // 64 bits.
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    // The upper bound is the largest unsigned 32-bit value; "-1" parses but is turned away here.
    if (seconds < 0 || seconds > 4'294'967'295LL) return fallback;
    return seconds;
}

}  // namespace sync

std::string Synchronizer::fetch_bytes(const FileSystem& fs, const std::string& key,
                                   const std::optional<std::string>& version) const {
    const auto role = fs.description.value("roleArn", std::string());
    // The role's permission is asked for before the bucket is touched, and the read below is made
    // in the name of the same role.
    store_.require(role, "s3:GetObject", models::s3::object_arn(fs.bucket, key));
    const auto record = store_.s3().metadata(fs.bucket, key, version);
    models::caller::Caller caller;
    caller.arn = role;
    auto bytes = store_.s3().read(fs.bucket, key, version, *record, caller);
    if (!bytes) throw AwsError::internal("S3 Files object read failed");
    return std::move(*bytes);
}

void Synchronizer::ensure_cached(const std::string& fs_id, std::uint64_t inode) {
    if (!store_.provider()) throw unsupported("NFS provider unavailable");
    const auto limit = store_.provider()->max_cache_bytes;
    // Taken once, so the comparison with `accessed` and the new stamp use the same second.
    const auto now = store_.now_seconds();
    store_.transact([&](Change& change) {
        const auto& fs = sync::staged_file_system(change, fs_id);
        const auto found = sync::node_by_inode(fs, inode);
        if (!found) throw missing();
        // Stored nodes are shared and constant, so the changes go into a copy that replaces the
        // node at the end.
        Node node = *found->node;
        if (!node.directory) {
            const auto key = fs.prefix + found->path;
            const auto role = fs.description.value("roleArn", std::string());
            // Asked even when the content is already cached, so a role that has lost the
            // permission cannot go on reading through the cache. On a miss `fetch_bytes` asks
            // again.
            store_.require(role, "s3:GetObject", models::s3::object_arn(fs.bucket, key));
            if (!node.cached) {
                const auto held = sync::cached_bytes(fs);
                // Tested before the fetch, so a file that does not fit is never read from the
                // bucket. With a limit of 100 and 90 held, a file of 20 is refused because the sum
                // is 110. The first test turns away an oversized file before its size enters the
                // sum.
                if (node.size > limit || held + node.size > limit) {
                    throw AwsError("ServiceQuotaExceededException", "File cache quota exceeded",
                                   507);
                }
                node.bytes = std::make_shared<const models::s3files::Blocks>(fetch_bytes(fs, key, node.base));
                node.cached = true;
            }
        }
        // Repeated access within one second stages nothing. The comparison with the stored node
        // matters for content fetched just now: `accessed` may already equal `now`, but the new
        // bytes still have to be saved.
        if (node.cached && node.accessed == now && *found->node == node) return nlohmann::json();
        node.accessed = now;
        change.put_node(fs_id, found->path, std::make_shared<const Node>(std::move(node)));
        return nlohmann::json();
    });
}

}  // namespace quoravin::services::s3files
