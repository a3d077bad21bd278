/*
 * Keeps each captured message as a pair of files, "<id>.eml" with the MIME text and "<id>.json"
 * with its record, in one owner-only directory reached through an open descriptor. A file is
 * written under a temporary name, synced and renamed, and a sync of the directory then makes the
 * new names durable. In memory, held_ (by id), by_age_ (by stamp) and total_ describe the same set
 * of messages and must change together; when total_ passes the bound, the oldest messages are
 * deleted. After open(), refresh() rebuilds that index from the disk and restores missing files
 * from the records given to it.
 */
#include "services/ses/mailbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clients/write_all.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

// The text is more than wording: write_unsynced compares it to tell a refused link from other
// failures.
AwsError mailbox_error(const char* message) { return AwsError("InternalFailure", message, 500); }

// Looks at the entry itself, not at what it points to. A missing entry, or one that cannot be
// examined, answers false.
bool is_link(int directory, const char* name) {
    struct stat info {};
    return ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The file's bytes, or none when it cannot be read as a regular file.
std::optional<std::string> read_file(int directory, const std::string& name) {
    clients::UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string out;
    char chunk[65536];
    for (;;) {
        const auto n = ::read(file.get(), chunk, sizeof chunk);
        // A signal may interrupt the read before any byte arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // End of file. An empty file gives an empty string, which callers can tell from the
        // nullopt of a failed read.
        if (n == 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

// The message identifier of a record, checked to be a safe file name.
std::string checked_id(const json& record) {
    const auto id = record.is_object() ? record.find("MessageId") : record.end();
    if (!record.is_object() || id == record.end() || !id->is_string())
        throw mailbox_error("Invalid mailbox record");
    const auto& text = id->get_ref<const std::string&>();
    // Letters, digits and '-' alone: "../x" is refused, so a name cannot leave the directory.
    // Without dots in the id, the last '.' of a file name also splits it cleanly into id and
    // extension.
    for (const char c : text) {
        const bool allowed =
            c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!allowed) throw mailbox_error("Invalid mailbox ID");
    }
    if (text.empty()) throw mailbox_error("Invalid mailbox ID");
    return text;
}

// The ".json" file of a message: its record with the body as "MimeBase64".
std::string file_record(const json& record, std::string_view mime) {
    // Works on a copy, so the caller's record does not gain the body. Base64 writes 4 characters
    // for 3 bytes: a 300-byte body takes 400 here besides its 300 in the ".eml", and both count
    // towards the bound.
    auto copy = record;
    copy["MimeBase64"] = models::base64::encode(mime);
    return copy.dump();
}

std::int64_t nanoseconds(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// The realtime clock, so that stamps compare with the modification times take_stock reads. It can
// step back, which is why callers also take last_stamp_ + 1 into account.
std::int64_t wall_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

}  // namespace

Mailbox::Mailbox(std::filesystem::path path, clients::UniqueFd directory, ids::IdSourceHandle ids,
                 std::uint64_t bound)
    : path_(std::move(path)),
      directory_(std::move(directory)),
      ids_(std::move(ids)),
      bound_(bound) {}

std::shared_ptr<Mailbox> Mailbox::open(const std::filesystem::path& given, ids::IdSourceHandle ids,
                                       std::uint64_t bound) {
    auto path = given.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // a trailing "/"
    if (!path.is_absolute()) throw mailbox_error("Cannot create SES mailbox");
    // The path and each ancestor that exists must not be a link.
    for (auto at = path; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw mailbox_error("SES mailbox symlinks are forbidden");
        // The root is its own parent, so the walk would not end without this.
        if (at == at.parent_path()) break;
    }
    // The parents as the umask makes them; the leaf itself owner-only from its creation.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
        throw mailbox_error("Cannot create SES mailbox");
    // mkdir's EEXIST also covers something that is not a directory; O_DIRECTORY refuses that, and
    // O_NOFOLLOW a leaf that became a link after the walk above.
    clients::UniqueFd directory(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) {
        if (errno == ELOOP) throw mailbox_error("SES mailbox symlinks are forbidden");
        throw mailbox_error("Cannot create SES mailbox");
    }
    // A directory that was already there keeps its old mode through mkdir, so the mode is set here
    // too.
    if (::fchmod(directory.get(), 0700) != 0) throw mailbox_error("Cannot protect SES mailbox");
    return std::shared_ptr<Mailbox>(new Mailbox(path, std::move(directory), std::move(ids), bound));
}

// Replaces one file in a single step: a reader sees the old content or the new, not a part.
// Returns false when `only_if_different` finds the same bytes in place. The new name is durable
// only after sync().
bool Mailbox::put(const std::string& name, std::string_view bytes, bool only_if_different) {
    const int dir = directory_.get();
    if (is_link(dir, name.c_str())) throw mailbox_error("SES mailbox symlinks are forbidden");
    if (only_if_different) {
        const auto present = read_file(dir, name);
        if (present && *present == bytes) return false;
    }
    // "m1.eml" is written as ".m1-eml-<uuid>.tmp". The leading dot makes take_stock pass over one
    // left by a crash, and sharing the directory lets the rename work within one file system.
    const auto dot = name.rfind('.');
    const auto temporary =
        "." + name.substr(0, dot) + "-" + name.substr(dot + 1) + "-" + ids_->uuid() + ".tmp";
    clients::UniqueFd file(::openat(dir, temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw mailbox_error("Cannot create MIME transaction");
    const auto fail = [&](const char* message) {
        file.reset();
        ::unlinkat(dir, temporary.c_str(), 0);
        return mailbox_error(message);
    };
    // Synced before the rename, or a crash could leave the final name on incomplete content.
    if (!clients::write_all(file.get(), bytes) || ::fsync(file.get()) != 0)
        throw fail("Cannot write captured MIME");
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
        throw fail("Cannot commit captured MIME");
    return true;
}

void Mailbox::write_unsynced(const json& record, std::string_view mime) {
    const auto id = checked_id(record);
    const auto text = file_record(record, mime);
    try {
        // The order matters: refresh takes a ".json" as the sign of a finished message. A crash
        // between the two leaves the ".eml" alone, from which refresh can make the ".json".
        put(id + ".eml", mime, false);
        put(id + ".json", text, false);
    } catch (const AwsError& error) {
        if (error.message != "SES mailbox symlinks are forbidden") remove(id);
        throw;
    }
    // Later than every stamp so far, even if the clock stepped back: with the last at 500 and the
    // clock at 480 it is 501.
    count(id, mime.size() + text.size(), std::max(wall_nanoseconds(), last_stamp_ + 1));
}

void Mailbox::write(const json& record, std::string_view mime) {
    write_unsynced(record, mime);
    sync();
}

void Mailbox::sync() {
    if (::fsync(directory_.get()) != 0) throw mailbox_error("Cannot sync SES mailbox");
}

// Links are left in place, and a file that is already gone is no error.
void Mailbox::remove(std::string_view message_id) noexcept {
    for (const char* extension : {".eml", ".json"}) {
        const auto name = std::string(message_id) + extension;
        if (!is_link(directory_.get(), name.c_str())) ::unlinkat(directory_.get(), name.c_str(), 0);
    }
    forget(std::string(message_id));
}

void Mailbox::count(const std::string& id, std::uint64_t bytes, std::int64_t stamp) {
    // Takes out the old entry of a rewritten message first: going from 300 to 500 bytes raises
    // total_ by 200, not 500, and no stale stamp stays in by_age_.
    forget(id);
    held_[id] = Held{bytes, stamp};
    by_age_.emplace(stamp, id);
    total_ += bytes;
    last_stamp_ = std::max(last_stamp_, stamp);
    give_way(id);
}

void Mailbox::give_way(const std::string& kept) {
    // With a bound of 1000, messages of 400 and 500 and a new one of 300, the total of 1200 drops
    // to 800 once the oldest goes. A total equal to the bound stays.
    while (total_ > bound_ && !by_age_.empty()) {
        const auto oldest = by_age_.begin()->second;
        if (oldest == kept) break;  // the newest message stays, even alone over the bound
        remove(oldest);
    }
}

void Mailbox::forget(const std::string& id) {
    const auto found = held_.find(id);
    if (found == held_.end()) return;
    total_ -= found->second.bytes;
    // The age entry is found by stamp and id, so it must go while held_ still has the stamp.
    by_age_.erase({found->second.stamp, id});
    held_.erase(found);
}

void Mailbox::take_stock() {
    held_.clear();
    by_age_.clear();
    total_ = 0;
    // A descriptor of its own, because closedir closes the one it is given and directory_ must
    // stay open. It also has its own read position, so each listing starts from the beginning.
    const int copy = ::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) throw mailbox_error("Cannot read SES mailbox");
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        throw mailbox_error("Cannot read SES mailbox");
    }
    std::unordered_map<std::string, Held> found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with('.')) continue;
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos) continue;
        const auto extension = name.substr(dot);
        if (extension != ".eml" && extension != ".json") continue;
        struct stat info {};
        if (::fstatat(directory_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // Both files of a message add up under one id, with the later of their times as its age.
        // They are gathered first because by_age_ needs that final stamp.
        auto& held = found[std::string(name.substr(0, dot))];
        held.bytes += static_cast<std::uint64_t>(info.st_size);
        held.stamp = std::max(held.stamp, nanoseconds(info.st_mtim));
    }
    ::closedir(listing);
    for (const auto& [id, held] : found) {
        held_[id] = held;
        by_age_.emplace(held.stamp, id);
        total_ += held.bytes;
        last_stamp_ = std::max(last_stamp_, held.stamp);
    }
}

std::size_t Mailbox::refresh(const std::vector<std::shared_ptr<const json>>& records) {
    take_stock();
    std::size_t written = 0;
    for (const auto& record : records) {
        const auto id = checked_id(*record);
        const auto base64 = record->find("MimeBase64");
        if (base64 != record->end()) {
            const auto mime = models::base64::decode(
                base64->is_string() ? base64->get_ref<const std::string&>() : std::string());
            if (!mime) throw mailbox_error("Invalid captured MIME");
            // An earlier version's record, which holds the body whole: its files as it wrote
            // them.
            const auto text = record->dump();
            // Two separate statements, so that the second file is written whether or not the first
            // one changed.
            const bool eml = put(id + ".eml", *mime, true);
            const bool json_file = put(id + ".json", text, true);
            written += (eml ? 1 : 0) + (json_file ? 1 : 0);
            // Unchanged files keep the stamp from the disk; counting them anew would make old
            // messages the newest at each refresh.
            if (eml || json_file) {
                count(id, mime->size() + text.size(),
                      std::max(wall_nanoseconds(), last_stamp_ + 1));
            }
            continue;
        }
        const auto json_name = id + ".json";
        const auto eml_name = id + ".eml";
        if (is_link(directory_.get(), json_name.c_str()) ||
            is_link(directory_.get(), eml_name.c_str()))
            throw mailbox_error("SES mailbox symlinks are forbidden");
        struct stat info {};
        if (::fstatat(directory_.get(), json_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const auto mime = read_file(directory_.get(), eml_name);
        if (!mime) continue;  // its body gave way
        const auto text = file_record(*record, *mime);
        put(json_name, text, false);
        ++written;
        const auto held = held_.find(id);
        // The restored message keeps the age of its ".eml", so that completing it does not move it
        // ahead of newer ones.
        const auto stamp = held != held_.end() ? held->second.stamp : last_stamp_ + 1;
        count(id, mime->size() + text.size(), stamp);
    }
    // One sync covers the renames above and the deletions that count() may have caused.
    sync();
    return written;
}

}  // namespace quoravin::services::ses
