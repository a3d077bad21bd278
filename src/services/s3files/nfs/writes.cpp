// The changing procedures of an Export: CREATE, exclusive CREATE, MKDIR, WRITE, SETATTR, REMOVE
// (and RMDIR) and RENAME. Each is the access checks, then one transaction of the store that
// checks again on the state it changes everything it relies on, stages its node changes
// (sync/staging.hpp) and stages nothing when it refuses.
#include <limits>

#include "services/s3files/files.hpp"
#include "services/s3files/nfs/content.hpp"
#include "services/s3files/nfs/export.hpp"
#include "services/s3files/sync/index.hpp"
#include "services/s3files/sync/staging.hpp"
#include "services/s3files/sync/synchronizer.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

// A file system's record (inside Export, `FileSystem` names the NFS interface).
using Tree = models::s3files::FileSystem;

// How often WRITE, SETATTR and RENAME bring the content in again when it was dropped between
// the fill and their transaction.
constexpr int fill_attempts = 3;

// The live node whose inode is `id` (its path in `path`), or null.
models::s3files::NodePtr live_node(const Tree& fs, FileId id, std::string* path = nullptr) {
    // Any failed lookup becomes null and leaves `path` untouched, so a caller can answer stale
    // without asking why the lookup failed.
    auto found = resolve_node(fs, id);
    if (!found.ok()) return nullptr;
    if (path != nullptr) *path = found.value().path;
    return found.value().node;
}

// Whether entries may be added to or removed from the directory `dir`: NFS3ERR_STALE when it
// is gone, NFS3ERR_ACCES without the owner's write and search bits.
Status entries_changeable(const Tree& fs, FileId dir) {
    // Run inside a step, so the directory's mode is the one the transaction sees, not the one seen
    // by the earlier access check.
    const auto parent = live_node(fs, dir);
    if (!parent) return Status::stale;
    // Both bits are required together: a directory of mode 0500 gives 0500 & 0300 = 0100, write is
    // missing, and the change is refused.
    if ((parent->mode & 0300) != 0300) return Status::acces;
    return Status::ok;
}

// The new value of a SETATTR's atime or mtime in `field`; NFS3ERR_INVAL for client
// nanoseconds past a second.
Status set_time(const clients::nfs3::SetTime& asked, std::int64_t now,
                std::optional<std::int64_t>& field) {
    using How = clients::nfs3::SetTime::How;
    // A time the client leaves alone keeps `field` empty; the caller passes that on as no new
    // value.
    switch (asked.how) {
        case How::dont_change:
            return Status::ok;
        case How::server_time:
            field = now;
            return Status::ok;
        case How::client_time:
            // 999,999,999 passes and 1,000,000,000 is refused. The nanoseconds are checked but not
            // kept: `field` holds whole seconds.
            if (asked.time.nanoseconds > 999'999'999) return Status::inval;
            field = asked.time.seconds;
            return Status::ok;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return Status::inval;
}

}  // namespace

// Makes sure the content of `id` is held before a transaction that needs it. It looks first and
// fills outside that look, so the content can be dropped again before the transaction runs; steps
// therefore test `cached` themselves. With `always` the synchronizer is asked even when the
// content is held.
Status Export::bring_in(Files& store, FileId id, bool always) const {
    // Starts true so that a missing file system skips the fill; the step's transaction then
    // reports it as stale.
    bool held = true;
    store.look([&](const FilesState& state) {
        const auto* fs = state.files.find(file_system_id_);
        if (fs == nullptr) return;
        const auto found = resolve_node(**fs, id);
        // A directory has no content to fetch and counts as held. An id that does not resolve
        // counts as not held, so the synchronizer's error decides the status.
        held = found.ok() && (found.value().node->directory || found.value().node->cached);
    });
    if (held && !always) return Status::ok;
    try {
        synchronizer_.ensure_cached(file_system_id_, id);
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    return Status::ok;
}

// Runs `step` in one store transaction and carries its result out through `outcome`, because the
// transaction's own return value is JSON that nothing here uses. A refusing step returns normally
// having staged nothing; an AwsError from the transaction replaces whatever the step had answered.
Export::Outcome Export::change(Files& store, const Step& step) const {
    Outcome outcome;
    // Read once, so every time a step stamps within one call agrees.
    const auto now = store.now_seconds();
    const auto& provider = store.provider();
    // Without a provider the limit is 0, and a write of even one byte at offset 0 ends past it and
    // gets NFS3ERR_NOSPC.
    const std::uint64_t limit = provider ? provider->max_cache_bytes : 0;
    try {
        store.transact([&](Change& staged) {
            const auto* fs = staged.state().files.find(file_system_id_);
            if (fs == nullptr) {
                outcome = Status::stale;
                return nlohmann::json();
            }
            // Held here: the step's writes replace the state's own pointer to it.
            const auto system = *fs;
            outcome = step(staged, *system, now, limit);
            return nlohmann::json();
        });
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    return outcome;
}

// The gate of the changing procedures: permission comes first, so a refused caller gets no store
// handle. `name` is the entry under the directory `id`, or empty when the node itself is changed.
Result<std::shared_ptr<Files>> Export::writable(FileId id, std::optional<std::string_view> name,
                                                std::string_view action) const {
    if (const auto refused = permission(id, name, action); refused != Status::ok) return refused;
    return store(true);
}

// Repeats fill and transaction while the step finds the content gone. An uncached outcome has
// status ok and a null node, so it must not reach a caller that dereferences the node: after three
// such rounds the answer is NFS3ERR_IO instead.
Export::Outcome Export::change_held(Files& store, FileId id, const Step& step) const {
    Outcome outcome;
    for (int attempt = 0; attempt < fill_attempts; ++attempt) {
        if (const auto refused = bring_in(store, id, false); refused != Status::ok) return refused;
        outcome = change(store, step);
        // Success and refusals both leave here at once; only a missing content is worth another
        // round.
        if (!outcome.uncached) return outcome;
    }
    return Status::io;
}

// Shared by CREATE, exclusive CREATE and MKDIR, so all three answer NFS3ERR_EXIST for a name
// already in use. A new node has no earlier content to bring in, hence plain `change`.
Result<clients::nfs3::Created> Export::create_node(FileId dir, std::string_view name,
                                                   bool directory) {
    auto gate = writable(dir, name, "s3:PutObject");
    if (!gate.ok()) return gate.status();
    const Step step = [&](Change& staged, const Tree& fs, std::int64_t now,
                          std::uint64_t) -> Outcome {
        auto path = child(fs, dir, name);
        if (!path.ok()) return path.status();
        // The object key is the file system's prefix followed by the path, so the two lengths
        // count together against the key limit.
        if (fs.prefix.size() + path.value().size() > longest_key) return Status::nametoolong;
        const auto* there = fs.nodes.find(path.value());
        // A removed node can remain in `nodes` marked deleted; its name is free again.
        if (there != nullptr && !(*there)->deleted) return Status::exist;
        if (const auto refused = entries_changeable(fs, dir); refused != Status::ok) return refused;
        return {Status::ok, sync::create_node(staged, file_system_id_, path.value(), directory,
                                              std::nullopt, now)};
    };
    const auto outcome = change(*gate.value(), step);
    if (outcome.status != Status::ok) return outcome.status;
    return clients::nfs3::Created{outcome.node->inode, node_attributes(*outcome.node)};
}

Result<clients::nfs3::Created> Export::create(FileId dir, std::string_view name,
                                              const clients::nfs3::SetAttributes& attributes) {
    auto created = create_node(dir, name, false);
    if (!created.ok()) return created;
    // A second transaction, addressed by the inode the first one made; the reply carries the
    // attributes as they stand after it.
    auto changed = setattr(created.value().fileid, attributes);
    if (!changed.ok()) return changed.status();
    return clients::nfs3::Created{created.value().fileid, changed.value()};
}

Result<FileId> Export::create_exclusive(FileId dir, std::string_view name) {
    auto created = create_node(dir, name, false);
    if (!created.ok()) return created.status();
    return created.value().fileid;
}

Result<clients::nfs3::Created> Export::mkdir(FileId dir, std::string_view name) {
    return create_node(dir, name, true);
}

Result<clients::nfs3::Attributes> Export::write(FileId id, std::uint64_t offset,
                                                std::string_view data) {
    auto gate = writable(id, std::nullopt, "s3:PutObject");
    if (!gate.ok()) return gate.status();
    const Step step = [&](Change& staged, const Tree& fs, std::int64_t now,
                          std::uint64_t limit) -> Outcome {
        std::string path;
        const auto node = live_node(fs, id, &path);
        if (!node) return Status::stale;
        if (node->directory) return Status::isdir;
        // Only the owner's write bit counts: mode 0444 & 0200 is 0 and is refused, 0644 passes.
        if ((node->mode & 0200) == 0) return Status::acces;
        // Expiry dropped the content since it was brought in: bring it in again.
        if (!node->cached) return {Status::ok, nullptr, true};
        // Keeps the sum below from wrapping. Four bytes at offset 2^64 - 2 would end at 2, and
        // pass the limit check as a tiny write.
        if (offset > std::numeric_limits<std::uint64_t>::max() - data.size()) return Status::nospc;
        const std::uint64_t end = offset + data.size();
        // Also bounds `end` before it enters the total below, where a huge value could wrap.
        if (end > limit) return Status::nospc;
        const std::uint64_t old_length = held_length(*node);
        // A write inside the file does not shorten it: 10 bytes at offset 40 of a 100-byte file
        // end at 50, and the length stays 100.
        const std::uint64_t length = std::max(old_length, end);
        // The total with this file's old length exchanged for its new one. With a limit of 1000,
        // 900 bytes cached and a file growing from 100 to 250, it is 900 - 100 + 250 = 1050, which
        // is refused.
        if (sync::cached_bytes(fs) - old_length + length > limit) return Status::nospc;
        return {Status::ok, sync::write_range(staged, file_system_id_, path, offset, data, now)};
    };
    const auto outcome = change_held(*gate.value(), id, step);
    if (outcome.status != Status::ok) return outcome.status;
    return node_attributes(*outcome.node);
}

Result<clients::nfs3::Attributes> Export::setattr(FileId id,
                                                  const clients::nfs3::SetAttributes& changes) {
    auto gate = writable(id, std::nullopt, "s3:PutObject");
    if (!gate.ok()) return gate.status();
    auto& files = *gate.value();
    if (const auto refused = bring_in(files, id, false); refused != Status::ok) return refused;
    // The only owner and group accepted is `nobody`. Naming it changes nothing, since neither id
    // is handed to the step's writes.
    if (changes.uid && *changes.uid != models::s3files::nobody) return Status::acces;
    if (changes.gid && *changes.gid != models::s3files::nobody) return Status::acces;
    const Step step = [&](Change& staged, const Tree& fs, std::int64_t now,
                          std::uint64_t limit) -> Outcome {
        std::string path;
        const auto node = live_node(fs, id, &path);
        if (!node) return Status::stale;
        // Permission bits only: 0755 passes, 01755 is invalid.
        if (changes.mode && *changes.mode > 0777) return Status::inval;
        if (changes.size) {
            if (node->directory) return Status::isdir;
            if (!node->cached) return {Status::ok, nullptr, true};
            if (*changes.size > limit) return Status::nospc;
            // The same exchange as in `write`, but the new size may be smaller: 900 cached, 300
            // held and a size of 100 give 700.
            if (sync::cached_bytes(fs) - held_length(*node) + *changes.size > limit) {
                return Status::nospc;
            }
        }
        // Both times are validated before the resize is staged. A refusal after it would leave the
        // new size in the transaction.
        sync::NodeTimes times;
        times.mode = changes.mode;
        if (const auto refused = set_time(changes.mtime, now, times.modified);
            refused != Status::ok) {
            return refused;
        }
        if (const auto refused = set_time(changes.atime, now, times.accessed);
            refused != Status::ok) {
            return refused;
        }
        // A file's change is written back: its content must be held.
        if (!node->directory && !node->cached) return {Status::ok, nullptr, true};
        // The resize goes before the attributes, so the node answered comes from the last change
        // staged.
        if (changes.size) sync::resize(staged, file_system_id_, path, *changes.size, now);
        return {Status::ok, sync::set_attributes(staged, file_system_id_, path, times, now)};
    };
    const auto outcome = change_held(files, id, step);
    if (outcome.status != Status::ok) return outcome.status;
    return node_attributes(*outcome.node);
}

Status Export::remove(FileId dir, std::string_view name) {
    auto gate = writable(dir, name, "s3:DeleteObject");
    if (!gate.ok()) return gate.status();
    const Step step = [&](Change& staged, const Tree& fs, std::int64_t now,
                          std::uint64_t) -> Outcome {
        auto path = child(fs, dir, name);
        if (!path.ok()) return path.status();
        // Serves files and directories alike; children already marked deleted do not keep a
        // directory from being removed.
        if (sync::has_live_children(fs, path.value())) return Status::notempty;
        if (const auto refused = entries_changeable(fs, dir); refused != Status::ok) return refused;
        if (fs.nodes.find(path.value()) == nullptr) return Status::noent;
        return {Status::ok, sync::remove_node(staged, file_system_id_, path.value(), now)};
    };
    // Removal needs no content and this step does not ask for any, so one transaction is enough.
    return change(*gate.value(), step).status;
}

Status Export::rename(FileId from_dir, std::string_view from_name, FileId to_dir,
                      std::string_view to_name) {
    // A move takes a name away and adds another, so it needs both the delete permission on the
    // source and the put permission on the target before any state is looked at.
    if (const auto refused = permission(from_dir, from_name, "s3:DeleteObject");
        refused != Status::ok) {
        return refused;
    }
    auto gate = writable(to_dir, to_name, "s3:PutObject");
    if (!gate.ok()) return gate.status();
    auto& files = *gate.value();
    // The source's content comes in first, so that the moved file is never written back empty.
    FileId source_id = 0;
    // Finds the inode to fill. A missing, deleted or directory source leaves 0, and the step then
    // gives the exact status.
    files.look([&](const FilesState& state) {
        const auto* fs = state.files.find(file_system_id_);
        if (fs == nullptr) return;
        auto path = child(**fs, from_dir, from_name);
        if (!path.ok()) return;
        const auto* source = (*fs)->nodes.find(path.value());
        if (source != nullptr && !(*source)->deleted && !(*source)->directory) {
            source_id = (*source)->inode;
        }
    });
    const Step step = [&](Change& staged, const Tree& fs, std::int64_t now,
                          std::uint64_t) -> Outcome {
        // Both names are resolved again, because the tree may have changed since the look above.
        auto from = child(fs, from_dir, from_name);
        if (!from.ok()) return from.status();
        auto to = child(fs, to_dir, to_name);
        if (!to.ok()) return to.status();
        if (fs.prefix.size() + to.value().size() > longest_key) return Status::nametoolong;
        const auto* source = fs.nodes.find(from.value());
        if (source == nullptr || (*source)->deleted) return Status::noent;
        if ((*source)->directory) return Status::notsupp;
        const auto* target = fs.nodes.find(to.value());
        // A live target is not replaced; one marked deleted does not stand in the way.
        if (target != nullptr && !(*target)->deleted) return Status::exist;
        if (!(*source)->cached) return {Status::ok, nullptr, true};
        return {Status::ok,
                sync::move_node(staged, file_system_id_, from.value(), to.value(), now)};
    };
    // With no inode to fill, the step runs once. If an uncached file has taken the name since the
    // look, that run ends uncached with status ok although nothing moved, which is why the flag is
    // tested before the status is returned.
    const auto outcome = source_id == 0 ? change(files, step) : change_held(files, source_id, step);
    // A source whose content could not be brought in is an I/O failure.
    if (outcome.uncached) return Status::io;
    return outcome.status;
}

}  // namespace quoravin::services::s3files::nfs
