#include "services/efs/host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "clients/unique_fd.hpp"
#include "services/invocation/file_system_mounts.hpp"

namespace quoravin::services::efs {

AwsError io() { return invocation::file_system_failure(); }

}  // namespace quoravin::services::efs

namespace quoravin::services::efs::runtime {

namespace fs = std::filesystem;
using clients::UniqueFd;

// The helpers live in their own namespace: the folder is compiled as unity batches, and the other
// EFS files keep helpers of their own.
namespace {
namespace hostfs {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* tombstone_prefix = ".deleted-";

AwsError symlinks() {
    return AwsError("AccessDenied", "Symlinks are prohibited in EFS paths", 403);
}

AwsError colon() { return AwsError("InternalFailure", "EFS root must not contain ':'", 500); }

// One name inside a directory. Anything that would make openat walk more than one step (a "/",
// "." or "..") is a caller's fault, and openat follows links on every step but the last.
void check_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        throw io();
    }
}

// The metadata of `name` below `parent`, links not followed; nothing when there is no entry.
std::optional<struct stat> entry_at(int parent, const std::string& name) {
    check_name(name);
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
    if (errno == ENOENT) return std::nullopt;
    throw io();
}

// The directory `name` below `parent`, opened without following a link; nothing when missing. A
// link there is refused; anything else that is not a directory is `io`.
std::optional<UniqueFd> open_directory(int parent, const std::string& name) {
    check_name(name);
    UniqueFd fd(::openat(parent, name.c_str(), directory_flags));
    if (fd) return fd;
    // Missing is told by the open itself: a directory another thread makes between the open and
    // a second look is no failure.
    if (errno == ENOENT) return std::nullopt;
    const auto status = entry_at(parent, name);
    if (!status) return std::nullopt;
    if (S_ISLNK(status->st_mode)) throw symlinks();
    throw io();
}

UniqueFd require_directory(int parent, const std::string& name) {
    auto fd = open_directory(parent, name);
    if (!fd) throw io();
    return std::move(*fd);
}

// The directory `name` below `parent`, made when missing: 0700 first, so that nothing can enter
// it before it carries exactly `mode` whatever the umask.
UniqueFd ensure_directory(int parent, const std::string& name, mode_t mode) {
    if (auto fd = open_directory(parent, name)) return std::move(*fd);
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        if (errno != EEXIST) throw io();
        return require_directory(parent, name);  // made by someone else meanwhile
    }
    auto fd = require_directory(parent, name);
    if (::fchmod(fd.get(), mode) != 0) throw io();
    return fd;
}

dev_t device_of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw io();
    return status.st_dev;
}

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the open directory `fd` ("." and ".." left out), in the order the host lists them.
std::vector<std::string> names_in(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw io();
    std::unique_ptr<DIR, DirectoryCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        throw io();
    }
    ::rewinddir(dir.get());  // the copy shares the offset of `fd`
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) throw io();
    return names;
}

// A directory being walked: its descriptor, its name in the directory above and its entries.
struct Frame {
    UniqueFd fd;
    std::string name;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// The directory holding the last of `names` (the path of an entry below `root`), every name
// before it required to be a directory: `root` itself for a single name.
struct Above {
    UniqueFd held;  // the directory, when it is not `root`
    int fd = -1;
};

Above above_last(int root, const std::vector<std::string>& names) {
    Above above{UniqueFd(), root};
    for (std::size_t n = 0; n + 1 < names.size(); ++n) {
        above.held = require_directory(above.fd, names[n]);
        above.fd = above.held.get();
    }
    return above;
}

// Walks from "/" to `absolute` one component at a time, making each missing directory (0755).
UniqueFd make_root(const fs::path& absolute) {
    UniqueFd current(::open("/", directory_flags));
    if (!current) throw io();
    for (const auto& component : absolute.relative_path()) {
        const std::string name = component.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            current = UniqueFd(::openat(current.get(), "..", directory_flags));
            if (!current) throw io();
            continue;
        }
        current = ensure_directory(current.get(), name, 0755);
    }
    return current;
}

void rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0) throw io();
}

}  // namespace hostfs
}  // namespace

void safe_path(const fs::path& path) {
    std::error_code error;
    fs::path current = fs::absolute(path, error);
    if (error) throw io();
    while (true) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) == 0) {
            if (S_ISLNK(status.st_mode)) throw hostfs::symlinks();
        } else if (errno != ENOENT) {
            throw io();
        }
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) return;
        current = std::move(parent);
    }
}

fs::path relative(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw AwsError("BadRequest", "Invalid path", 400);
    }
    fs::path out;
    while (!text.empty()) {
        const auto slash = text.find('/');
        const auto component = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") throw AwsError("BadRequest", "Path traversal is prohibited", 400);
        out /= fs::path(component);
    }
    return out;
}

Root::Root(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) throw io();
    if (absolute.native().find(':') != std::string::npos) throw hostfs::colon();
    safe_path(absolute);
    UniqueFd fd = hostfs::make_root(absolute);
    fs::path canonical = fs::canonical(absolute, error);
    if (error) throw io();
    if (canonical.native().find(':') != std::string::npos) throw hostfs::colon();
    path_ = std::move(canonical);
    fd_ = fd.release();
}

Root::~Root() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path Root::directory(std::string_view region, std::string_view id) const {
    return path_ / fs::path(region) / fs::path(id);
}

bool Root::make_backing(std::string_view region, std::string_view id) const {
    safe_path(path_);
    const std::string own(id);
    hostfs::check_name(own);
    const UniqueFd region_dir = hostfs::ensure_directory(fd_, std::string(region), 0755);
    // mkdirat never follows a link at its last component: anything standing there is EEXIST.
    if (::mkdirat(region_dir.get(), own.c_str(), 0700) != 0) {
        if (errno == EEXIST) return false;
        throw io();
    }
    try {
        const UniqueFd made = hostfs::require_directory(region_dir.get(), own);
        if (::fchmod(made.get(), 0755) != 0) throw io();
    } catch (...) {
        ::unlinkat(region_dir.get(), own.c_str(), AT_REMOVEDIR);
        throw;
    }
    return true;
}

bool Root::backing_exists(std::string_view region, std::string_view id) const {
    safe_path(path_);
    const std::string region_name(region);
    const auto region_status = hostfs::entry_at(fd_, region_name);
    if (!region_status) return false;
    if (S_ISLNK(region_status->st_mode)) throw hostfs::symlinks();
    if (!S_ISDIR(region_status->st_mode)) return false;
    const UniqueFd region_dir = hostfs::require_directory(fd_, region_name);
    const auto status = hostfs::entry_at(region_dir.get(), std::string(id));
    if (!status) return false;
    if (S_ISLNK(status->st_mode)) throw hostfs::symlinks();
    return S_ISDIR(status->st_mode);
}

std::uint64_t Root::size(std::string_view region, std::string_view id) const {
    safe_path(path_);
    const dev_t device = hostfs::device_of(fd_);
    const UniqueFd region_dir = hostfs::require_directory(fd_, std::string(region));
    UniqueFd top = hostfs::require_directory(region_dir.get(), std::string(id));
    if (hostfs::device_of(top.get()) != device) return 0;
    std::vector<hostfs::Frame> stack;
    auto top_names = hostfs::names_in(top.get());
    stack.push_back(hostfs::Frame{std::move(top), std::string(id), std::move(top_names)});
    std::uint64_t total = 0;
    while (!stack.empty()) {
        hostfs::Frame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string name = frame.names[frame.next++];
        // The workload may change the tree while it is measured: an entry that is gone, or that
        // stopped being a directory between the look and the open, is passed over.
        const auto status = hostfs::entry_at(frame.fd.get(), name);
        if (!status) continue;
        if (!S_ISDIR(status->st_mode)) {
            total += static_cast<std::uint64_t>(std::max<off_t>(status->st_size, 0));
            continue;
        }
        if (status->st_dev != device) continue;
        UniqueFd child(::openat(frame.fd.get(), name.c_str(), hostfs::directory_flags));
        if (!child) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
            throw io();
        }
        auto names = hostfs::names_in(child.get());
        stack.push_back(hostfs::Frame{std::move(child), name, std::move(names)});
    }
    return total;
}

std::string Root::entomb(std::string_view region, std::string_view id,
                         std::string_view uuid) const {
    safe_path(path_);
    const std::string own(id);
    std::string tombstone = hostfs::tombstone_prefix + std::string(uuid);
    hostfs::check_name(tombstone);
    const UniqueFd region_dir = hostfs::require_directory(fd_, std::string(region));
    const auto status = hostfs::entry_at(region_dir.get(), own);
    if (!status) throw io();
    if (S_ISLNK(status->st_mode)) throw hostfs::symlinks();
    if (!S_ISDIR(status->st_mode)) throw io();
    hostfs::rename_exclusive(region_dir.get(), own, fd_, tombstone);
    return tombstone;
}

void Root::restore(const std::string& tombstone, std::string_view region,
                   std::string_view id) const {
    safe_path(path_);
    const std::string own(id);
    hostfs::check_name(own);
    const auto status = hostfs::entry_at(fd_, tombstone);
    if (!status) throw io();
    if (S_ISLNK(status->st_mode)) throw hostfs::symlinks();
    if (!S_ISDIR(status->st_mode)) throw io();
    const UniqueFd region_dir = hostfs::require_directory(fd_, std::string(region));
    hostfs::rename_exclusive(fd_, tombstone, region_dir.get(), own);
}

void Root::remove_tree(const fs::path& relative) const {
    safe_path(path_);
    if (relative.is_absolute()) throw io();
    std::vector<std::string> names;
    for (const auto& component : relative) {
        std::string name = component.string();
        if (name.empty() || name == ".") continue;
        hostfs::check_name(name);
        names.push_back(std::move(name));
    }
    if (names.empty()) throw io();  // never the root itself
    const dev_t device = hostfs::device_of(fd_);
    const auto opened = hostfs::above_last(fd_, names);  // the directory above the tree
    const int parent = opened.fd;
    const std::string& last = names.back();
    const auto status = hostfs::entry_at(parent, last);
    if (!status) throw io();
    if (S_ISLNK(status->st_mode)) throw hostfs::symlinks();
    if (!S_ISDIR(status->st_mode) || status->st_dev != device) throw io();

    std::vector<hostfs::Frame> stack;
    UniqueFd top = hostfs::require_directory(parent, last);
    auto top_names = hostfs::names_in(top.get());
    stack.push_back(hostfs::Frame{std::move(top), last, std::move(top_names)});
    while (!stack.empty()) {
        hostfs::Frame& frame = stack.back();
        if (frame.next < frame.names.size()) {
            const std::string name = frame.names[frame.next++];
            const auto entry = hostfs::entry_at(frame.fd.get(), name);
            if (!entry) continue;
            if (S_ISDIR(entry->st_mode)) {
                if (entry->st_dev != device) throw io();  // a mount: never entered
                UniqueFd child = hostfs::require_directory(frame.fd.get(), name);
                auto child_names = hostfs::names_in(child.get());
                stack.push_back(hostfs::Frame{std::move(child), name, std::move(child_names)});
            } else if (::unlinkat(frame.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                throw io();  // links included: unlinkat removes the link, never its target
            }
            continue;
        }
        const std::string name = std::move(frame.name);
        stack.pop_back();
        const int above = stack.empty() ? parent : stack.back().fd.get();
        if (::unlinkat(above, name.c_str(), AT_REMOVEDIR) != 0) throw io();
    }
}

std::vector<std::string> Root::tombstones() const {
    safe_path(path_);
    std::vector<std::string> out;
    for (auto& name : hostfs::names_in(fd_)) {
        if (name.rfind(hostfs::tombstone_prefix, 0) == 0) out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Root::backing_keys() const {
    safe_path(path_);
    std::vector<std::string> out;
    for (const auto& region : hostfs::names_in(fd_)) {
        if (region.rfind(hostfs::tombstone_prefix, 0) == 0) continue;
        const auto region_status = hostfs::entry_at(fd_, region);
        if (!region_status || !S_ISDIR(region_status->st_mode)) continue;
        const auto region_dir = hostfs::open_directory(fd_, region);
        if (!region_dir) continue;
        for (const auto& id : hostfs::names_in(region_dir->get())) {
            const auto status = hostfs::entry_at(region_dir->get(), id);
            if (status && S_ISDIR(status->st_mode)) out.push_back(region + ":" + id);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
namespace hostfs {

// The names of a relative path below the root, each checked; the root itself is refused.
std::vector<std::string> names_of(const fs::path& relative) {
    if (relative.is_absolute()) throw io();
    std::vector<std::string> names;
    for (const auto& component : relative) {
        std::string name = component.string();
        if (name.empty() || name == ".") continue;
        check_name(name);
        names.push_back(std::move(name));
    }
    if (names.empty()) throw io();
    return names;
}

}  // namespace hostfs
}  // namespace

std::optional<Root::Entry> Root::examine(const fs::path& relative) const {
    safe_path(path_);
    const auto names = hostfs::names_of(relative);
    UniqueFd held;
    int parent = fd_;
    for (std::size_t n = 0; n < names.size(); ++n) {
        const auto status = hostfs::entry_at(parent, names[n]);
        if (!status) return std::nullopt;
        if (S_ISLNK(status->st_mode)) throw hostfs::symlinks();
        const bool directory = S_ISDIR(status->st_mode);
        if (n + 1 == names.size() || !directory) {
            return Entry{directory ? Entry::Kind::directory : Entry::Kind::other,
                         static_cast<std::uint32_t>(status->st_uid),
                         static_cast<std::uint32_t>(status->st_gid),
                         static_cast<std::uint32_t>(status->st_mode & 0777)};
        }
        auto next = hostfs::open_directory(parent, names[n]);
        if (!next) return std::nullopt;  // removed meanwhile
        held = std::move(*next);
        parent = held.get();
    }
    return std::nullopt;
}

bool Root::make_directory(const fs::path& relative, std::uint32_t mode) const {
    safe_path(path_);
    const auto names = hostfs::names_of(relative);
    const auto opened = hostfs::above_last(fd_, names);
    const int parent = opened.fd;
    const std::string& last = names.back();
    // Made with the mode asked (less what the umask takes, never more), so that a kill before the
    // fchmod below leaves the directory as asked under the usual umask, not closed to its group.
    if (::mkdirat(parent, last.c_str(), static_cast<mode_t>(mode & 0777)) != 0) {
        if (errno == EEXIST) return false;
        throw io();
    }
    try {
        const UniqueFd made = hostfs::require_directory(parent, last);
        if (::fchmod(made.get(), static_cast<mode_t>(mode & 0777)) != 0) throw io();
    } catch (...) {
        ::unlinkat(parent, last.c_str(), AT_REMOVEDIR);
        throw;
    }
    return true;
}

void Root::remove_directory(const fs::path& relative) const {
    safe_path(path_);
    const auto names = hostfs::names_of(relative);
    const auto opened = hostfs::above_last(fd_, names);
    const int parent = opened.fd;
    if (::unlinkat(parent, names.back().c_str(), AT_REMOVEDIR) != 0) throw io();
}

}  // namespace quoravin::services::efs::runtime
