// The synchronisation of S3 Files with the backing bucket: one pass of a file system
// (`synchronize`) and every file system in turn (`synchronize_all`).
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>

#include "models/caller.hpp"
#include "models/s3/arns.hpp"
#include "services/engine/put_or_erase.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/paths.hpp"
#include "services/s3files/sync/cache.hpp"
#include "services/s3files/sync/staging.hpp"
#include "services/s3files/sync/synchronizer.hpp"

namespace quoravin::services::s3files {

namespace {

using models::s3files::Nodes;
using nlohmann::json;

AwsError cache_quota(std::string message) {
    return AwsError("ServiceQuotaExceededException", std::move(message), 507);
}

// An empty value counts as absent, so callers have one missing case to handle.
std::optional<std::string> header(const models::s3::Object& object, std::string_view name) {
    const auto found = object.headers.find(std::string(name));
    if (found == object.headers.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// compare clamps to the end of `text`, so a text shorter than the prefix simply differs.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a rule of "importDataRules" covers the object `key` of `size` bytes.
bool covered(const json& synchronization, const std::string& key, std::uint64_t size) {
    // One matching rule is enough. The bound is exclusive: with "sizeLessThan" 1048576 an object
    // of 1048575 bytes is covered and one of 1048576 is not.
    const auto rules = synchronization.find("importDataRules");
    if (rules == synchronization.end() || !rules->is_array()) {
        // A missing rule list stops the whole pass, while a malformed single rule below is
        // skipped.
        throw AwsError::internal("Corrupt synchronization rules");
    }
    for (const auto& rule : *rules) {
        if (!rule.is_object()) continue;
        const auto prefix = rule.find("prefix");
        const auto below = rule.find("sizeLessThan");
        if (prefix == rule.end() || !prefix->is_string() || below == rule.end()) continue;
        if (!starts_with(key, prefix->get_ref<const std::string&>())) continue;
        if (below->is_number_unsigned() && below->get<std::uint64_t>() > size) return true;
        // The sign is checked before the cast, which would turn -1 into the largest 64-bit number
        // and cover nearly every size.
        if (below->is_number_integer() && below->get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(below->get<std::int64_t>()) > size) {
            return true;
        }
    }
    return false;
}

// The days of the first expiration rule, when there is one.
std::optional<std::int64_t> expiry_days(const json& synchronization) {
    const auto rules = synchronization.find("expirationDataRules");
    if (rules == synchronization.end() || !rules->is_array() || rules->empty()) return std::nullopt;
    const auto& first = rules->front();
    if (!first.is_object()) return std::nullopt;
    const auto days = first.find("daysAfterLastAccess");
    if (days == first.end() || !days->is_number_integer()) return std::nullopt;
    return days->get<std::int64_t>();
}

// Computes now - then, clamped to the 64-bit range because signed overflow is undefined. With now
// = 10 and then = the minimum, max + then is -1, 10 is greater, and the maximum is returned.
std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
    if (then < 0 && now > std::numeric_limits<std::int64_t>::max() + then) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (then > 0 && now < std::numeric_limits<std::int64_t>::min() + then) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return now - then;
}

// "a/b/c" gives "a/b"; a name without a slash gives "", the root.
std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One pass over one file system, on a working copy of its record.
class Pass {
  public:
    // The file system is copied into work_, but the store, the synchronizer and `fs_id` are kept
    // as references and must outlive the pass.
    Pass(Files& store, const Synchronizer& synchronizer, const std::string& fs_id,
         const FileSystem& fs, std::uint64_t next_inode, std::int64_t now, std::uint64_t limit)
        : store_(store),
          synchronizer_(synchronizer),
          fs_id_(fs_id),
          work_(fs),
          role_(fs.description.value("roleArn", std::string())),
          next_inode_(next_inode),
          now_(now),
          limit_(limit) {}

    // Checks the bucket and its keys, merges objects with nodes, expires old content and checks
    // the cache limit last. Returns the number of paths acted on. A throw publishes nothing of the
    // tree, since result() is taken after a normal return; versions already put in the bucket are
    // recognised later by their producer token.
    std::uint64_t run() {
        const auto bucket = store_.s3().bucket(work_.bucket);
        store_.require(role_, "s3:ListBucket", models::s3::bucket_arn(work_.bucket));
        if (!store_.s3().versioning_enabled(*bucket)) {
            throw AwsError("ValidationException", "Backing bucket versioning was disabled", 400);
        }
        // The merge below passes over directories, so their tombstones have to be removed
        // separately.
        drop_directory_tombstones();
        const auto& objects = bucket->objects;
        const auto& prefix = work_.prefix;
        // Every covered key must give a safe path before anything is done.
        for (auto it = objects.lower_bound(prefix); it != objects.end(); ++it) {
            const auto& key = it->first;
            if (!starts_with(key, prefix)) break;
            // The prefix itself and keys ending in "/" are directory markers and never become
            // files.
            if (key.size() > prefix.size() && key.back() != '/') {
                // Called for the error it throws on a path such as "a/../b"; the result is not
                // needed.
                safe_relative(std::string_view(key).substr(prefix.size()));
            }
        }
        // The union of the covered keys and the file nodes, in path order.
        const Nodes nodes = work_.nodes;
        // The merge walks the copy of the nodes while step edits work_.nodes. Keys with a common
        // prefix sort as their remainders do, so both cursors move in the same path order.
        auto object = objects.lower_bound(prefix);
        auto node = nodes.begin();
        // Moves past directory markers, and turns the first key outside the prefix into end() so
        // that the loop has a single end test.
        const auto skip_objects = [&] {
            while (object != objects.end() && starts_with(object->first, prefix) &&
                   (object->first.size() == prefix.size() || object->first.back() == '/')) {
                ++object;
            }
            if (object != objects.end() && !starts_with(object->first, prefix)) {
                object = objects.end();
            }
        };
        // Directories have no object of their own to be compared with.
        const auto skip_nodes = [&] {
            while (node != nodes.end() && node->second->directory) ++node;
        };
        skip_objects();
        skip_nodes();
        while (object != objects.end() || node != nodes.end()) {
            const std::string* object_path_key = object != objects.end() ? &object->first : nullptr;
            std::string path;
            bool with_object = false;
            bool with_node = false;
            // The smaller path goes first, and equal paths are handled as one. Objects "b", "d"
            // and nodes "a", "b" give the steps "a" (node alone), "b" (both) and "d" (object
            // alone).
            if (object_path_key && node != nodes.end()) {
                const auto object_path = object_path_key->substr(prefix.size());
                if (object_path <= node->first) {
                    path = object_path;
                    with_object = true;
                    with_node = object_path == node->first;
                } else {
                    path = node->first;
                    with_node = true;
                }
            } else if (object_path_key) {
                path = object_path_key->substr(prefix.size());
                with_object = true;
            } else {
                path = node->first;
                with_node = true;
            }
            step(path, with_object ? object->second : models::s3::ObjectPtr());
            if (with_object) {
                ++object;
                skip_objects();
            }
            if (with_node) {
                ++node;
                skip_nodes();
            }
        }
        // Runs after the merge, so a file written back a moment ago is clean and may lose its
        // content in the same pass.
        expire();
        // Content dropped by expiry no longer counts here. Holding exactly the limit is allowed.
        if (sync::cached_bytes(work_) > limit_) {
            throw cache_quota("File cache quota exceeded");
        }
        // Reaching this point means success. Clearing an old error marks a change, so that it is
        // saved even when no node moved.
        if (work_.error) {
            work_.error.reset();
            changed_ = true;
        }
        return count_;
    }

    // Not the same as a count above 0: expiry, dropped directory tombstones and a cleared error
    // set this without counting.
    bool changed() const { return changed_; }
    FileSystemPtr result() const { return std::make_shared<const FileSystem>(work_); }
    std::uint64_t next_inode() const { return next_inode_; }

  private:
    // Sets the node at `path`, or erases the entry when `node` is null. Node edits go through here
    // so that the index entries follow the map.
    void put(const std::string& path, NodePtr node) {
        const auto* there = work_.nodes.find(path);
        const NodePtr before = there ? *there : nullptr;
        // Needs both the old node and the new one, so it runs before the next line replaces the
        // first and moves the second away.
        models::s3files::index_node(work_, path, before.get(), node.get());
        engine::put_or_erase(work_.nodes, path, std::move(node));
        changed_ = true;
    }

    void drop_directory_tombstones() {
        // Collected first, because put edits the map being walked.
        std::vector<std::string> dropped;
        work_.nodes.for_each([&](const std::string& path, const NodePtr& node) {
            if (node->directory && node->deleted) dropped.push_back(path);
        });
        for (const auto& path : dropped) put(path, nullptr);
    }

    std::string object_arn(const std::string& key) const {
        return models::s3::object_arn(work_.bucket, key);
    }

    // The cases of one path: `object` is the key's current version (null: none).
    void step(const std::string& path, const models::s3::ObjectPtr& object) {
        const auto key = work_.prefix + path;
        // Looked up in the working tree rather than taken from the merge, so an object whose path
        // is a directory still meets that directory here.
        const auto* found = work_.nodes.find(path);
        const NodePtr node = found ? *found : NodePtr();
        const auto version = object ? object->version_id : std::nullopt;
        const auto produced = object ? header(*object, sync::producer_key) : std::nullopt;
        // Whether the object is what this node wrote (asked only where it decides anything: the
        // token hashes the whole content).
        bool same = !node && !produced;
        if (node && produced && (node->dirty || node->directory)) {
            same = sync::producer_token(fs_id_, *node) == *produced;
        }
        // Two absent versions are equal: a new file without a base and without an object is in
        // step and may be written.
        const bool in_step = (node ? node->base : std::nullopt) == version;
        // The node may overwrite the bucket when the object is its own earlier write or the
        // version it started from. Otherwise the bucket has moved on and wins.
        const bool writable = same || in_step;
        // A dirty file whose content is not held never reaches the bucket (it would replace the
        // object with an empty one) and is not dropped: it waits for its content.
        if (node && node->dirty && !node->deleted && !node->cached && !node->directory) return;
        // A file still being written waits until it is quiet.
        if (node && writable && node->dirty && !node->deleted && !node->directory &&
            !sync::quiet(*node, now_)) {
            return;
        }
        // Picks one of three outcomes. A dirty node that may write goes back to the bucket; a
        // tombstone gets here without content and without the quiet wait. Otherwise an existing
        // object is imported, so base v1 against a foreign v2 takes v2. Otherwise the object is
        // gone, and the node goes too.
        if (node && writable && node->dirty) {
            write_back(path, key, *node, object, same);
        } else if (object) {
            import(path, key, node, *object, in_step);
        } else if (node && !(node->directory && writable)) {
            put(path, nullptr);
            ++count_;
        }
    }

    // Carries a dirty node to the bucket: a tombstone becomes a deletion, a live file becomes a
    // version. Either way the tree is updated only after the bucket call has returned.
    void write_back(const std::string& path, const std::string& key, const Node& node,
                    const models::s3::ObjectPtr& object, bool same) {
        const auto version = object ? object->version_id : std::nullopt;
        models::caller::Caller caller;
        caller.arn = role_;
        if (node.deleted) {
            store_.require(role_, "s3:DeleteObject", object_arn(key));
            // A file that never reached the bucket has no version to mark, so just its tombstone
            // goes.
            if (version) store_.s3().mark_deleted(work_.bucket, key, *version, role_);
            put(path, nullptr);
            ++count_;
            return;
        }
        store_.require(role_, "s3:PutObject", object_arn(key));
        const auto body = node.content();
        std::optional<std::string> written;
        // The object already carries this node's token, so an earlier pass wrote it without the
        // tree being saved. Its version is adopted instead of writing a second one.
        if (same && object) {
            written = object->version_id;
        } else {
            // The token is taken from the same node as the body, so a later pass can match the
            // object to this exact state.
            models::s3::Headers headers{
                {std::string(sync::producer_key), sync::producer_token(fs_id_, node)},
                {std::string(sync::mode_key), octal(node.mode)},
                {std::string(sync::uid_key), std::to_string(node.uid)},
                {std::string(sync::gid_key), std::to_string(node.gid)},
                {std::string(sync::mtime_key), std::to_string(node.modified)}};
            const auto record = store_.s3().put_version(work_.bucket, key, body, std::move(headers),
                                                        version, caller);
            written = record->version_id;
        }
        // The content stays cached. With `base` set to the new version, the next pass finds the
        // file in step and does nothing.
        Node clean = node;
        clean.base = written;
        clean.dirty = false;
        clean.deleted = false;
        put(path, std::make_shared<const Node>(std::move(clean)));
        ++count_;
    }

    // Digits are taken from the low end and put in front: 0640 yields 0, 4, 6 and reads "640". The
    // do loop makes mode 0 give "0" rather than an empty string.
    static std::string octal(std::uint32_t mode) {
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
            mode >>= 3;
        } while (mode != 0);
        return digits;
    }

    // Brings the bucket's version into the tree, over local edits if step decided so. Objects that
    // no rule covers are ignored before the size check, so an uncovered large object does not fail
    // the pass.
    void import(const std::string& path, const std::string& key, const NodePtr& node,
                const models::s3::Object& object, bool in_step) {
        if (!covered(work_.synchronization, key, object.size)) return;
        if (object.size > limit_) throw cache_quota("Object exceeds file cache quota");
        // This version is already in the tree. A tombstone does not stop here.
        if (node && !node->deleted && in_step) return;
        // A live directory at this path stays: the object cannot become a file there.
        if (node && node->directory && !node->deleted) return;
        store_.require(role_, "s3:GetObject", object_arn(key));
        std::optional<std::string> content;
        // Content is fetched just for a file that held some before; a new file arrives as metadata
        // and is filled on demand.
        if (node && node->cached)
            content = synchronizer_.fetch_bytes(work_, key, object.version_id);
        // For "d/e/new.txt" this provides "d" and "d/e" before the file itself is put.
        ensure_dirs(work_.nodes, parent_of(path), next_inode_, now_, 0777);
        Node imported;
        if (node) {
            // The number survives a new version, so lookups by inode still reach the file.
            imported.inode = node->inode;
        } else {
            imported.inode = next_inode_++;
        }
        if (content) imported.bytes = std::make_shared<const models::s3files::Blocks>(std::move(*content));
        imported.size = object.size;
        imported.cached = content.has_value();
        imported.mode = sync::imported_mode(header(object, sync::mode_key));
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(object.modified.time_since_epoch())
                .count();
        // The object's own modification time, in whole seconds, stands in when the header gives no
        // usable value.
        imported.modified = sync::imported_mtime(header(object, sync::mtime_key), seconds);
        // Expiry counts from here.
        imported.accessed = now_;
        imported.base = object.version_id;
        put(path, std::make_shared<const Node>(std::move(imported)));
        ++count_;
    }

    // Drops the content of clean files that were not accessed for the configured days. The nodes
    // stay with their size and base, so the content can be fetched again.
    void expire() {
        const auto days = expiry_days(work_.synchronization);
        if (!days) return;
        // Guards the multiplication: one day gives 86400, and a number of days too large for 64
        // bits becomes the maximum.
        const auto span = *days > std::numeric_limits<std::int64_t>::max() / 86400
                              ? std::numeric_limits<std::int64_t>::max()
                              : *days * 86400;
        std::vector<std::pair<std::string, NodePtr>> expired;
        work_.nodes.for_each([&](const std::string& path, const NodePtr& node) {
            // A dirty file's content may exist nowhere else, so it is kept whatever its age.
            if (node->directory || node->dirty || !node->cached) return;
            // The limit itself expires: with one day, an age of 86399 stays and 86400 goes.
            if (saturating_age(now_, node->accessed) < span) return;
            Node dropped = *node;
            dropped.bytes.reset();
            dropped.cached = false;
            expired.emplace_back(path, std::make_shared<const Node>(std::move(dropped)));
        });
        for (auto& [path, node] : expired) put(path, std::move(node));
    }

    Files& store_;
    const Synchronizer& synchronizer_;
    const std::string& fs_id_;
    // Edited in place during the pass; the stored record changes when result() is put into the
    // transaction.
    FileSystem work_;
    std::string role_;
    // Runs ahead of the book's counter and is written back by synchronize if it moved.
    std::uint64_t next_inode_;
    std::int64_t now_;
    std::uint64_t limit_;
    std::uint64_t count_ = 0;
    bool changed_ = false;
};

}  // namespace

// Runs one pass inside a single transaction and returns its count. An error from the pass goes to
// the caller and is not noted on the file system; synchronize_all does that.
std::uint64_t Synchronizer::synchronize(const std::string& fs_id) {
    if (!store_.provider()) throw unsupported("NFS provider unavailable");
    const auto now = store_.now_seconds();
    const auto limit = store_.provider()->max_cache_bytes;
    const auto count = store_.transact([&](Change& change) {
        const auto& fs = sync::staged_file_system(change, fs_id);
        Pass pass(store_, *this, fs_id, fs, change.state().next_inode, now, limit);
        const auto changes = pass.run();
        // An idle pass stages nothing, so the stored record stays the same object.
        if (pass.changed()) {
            change.put_file_system(fs_id, pass.result());
            if (pass.next_inode() != change.state().next_inode) {
                change.set_next_inode(pass.next_inode());
            }
        }
        return json(changes);
    });
    return count.get<std::uint64_t>();
}

std::uint64_t Synchronizer::synchronize_all() {
    // Keeps two full rounds from overlapping. A direct call of synchronize does not take this
    // lock.
    std::lock_guard hold(sync_mutex_);
    std::vector<std::string> ids;
    // The ids are copied out first, so that the transactions below run outside this look.
    store_.look([&](const FilesState& state) {
        for (const auto& [id, fs] : state.files) ids.push_back(id);
    });
    std::uint64_t total = 0;
    for (const auto& id : ids) {
        try {
            // An AwsError of one file system is caught here, so the remaining ones still get their
            // turn.
            total += synchronize(id);
        } catch (const AwsError& error) {
            const auto text = "Synchronization failed: " + error.code;
            store_.transact([&](Change& change) {
                const auto* found = change.state().files.find(id);
                // Looked up again, since the file system may have gone meanwhile. A text that is
                // already there is not written again, so a lasting failure adds no change each
                // round.
                if (found == nullptr || (*found)->error == text) return json();
                auto fs = std::make_shared<FileSystem>(**found);
                fs->error = text;
                change.put_file_system(id, std::move(fs));
                return json();
            });
        }
    }
    return total;
}

}  // namespace quoravin::services::s3files
