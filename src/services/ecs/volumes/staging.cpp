#include "services/ecs/volumes/staging.hpp"

#include <spdlog/spdlog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "clients/client_error.hpp"
#include "models/error.hpp"
#include "services/ecs/relay/directory.hpp"
#include "services/invocation/file_system_mounts.hpp"

namespace quoravin::services::ecs::volumes {
namespace {

namespace fs = std::filesystem;

// How often one mount point is unmounted at most: binds stacked there by a fault go one by one.
constexpr int unmount_rounds = 16;

std::string why(int error) { return std::error_code(error, std::generic_category()).message(); }

// Makes the directory 0700, or takes the one standing there when it is a directory (not a link)
// of the server's own; false otherwise.
bool own_directory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return false;
    if (!S_ISDIR(entry.st_mode) || entry.st_uid != ::geteuid()) return false;
    return (entry.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

void remove_empty(const fs::path& directory) noexcept {
    if (::rmdir(directory.c_str()) != 0 && errno != ENOENT)
        spdlog::warn("cannot remove {}: {}", directory.string(), why(errno));
}

// Unmounts whatever is mounted at `point` (never following a link there), then removes the
// directory when it is empty.
void take_down_point(const fs::path& point) noexcept {
    for (int round = 0; round < unmount_rounds; ++round) {
        if (::umount2(point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) continue;
        if (errno != EINVAL && errno != ENOENT)
            spdlog::warn("cannot unmount {}: {}", point.string(), why(errno));
        break;
    }
    remove_empty(point);
}

}  // namespace

StagedBinds::StagedBinds(fs::path root, std::string task_id)
    : root_(std::move(root)), task_id_(std::move(task_id)) {}

StagedBinds::StagedBinds(StagedBinds&& other) noexcept
    : root_(std::move(other.root_)),
      task_id_(std::move(other.task_id_)),
      points_(std::exchange(other.points_, {})),
      made_directory_(std::exchange(other.made_directory_, false)) {}

StagedBinds& StagedBinds::operator=(StagedBinds&& other) noexcept {
    if (this == &other) return *this;
    take_down();
    root_ = std::move(other.root_);
    task_id_ = std::move(other.task_id_);
    points_ = std::exchange(other.points_, {});
    made_directory_ = std::exchange(other.made_directory_, false);
    return *this;
}

StagedBinds::~StagedBinds() { take_down(); }

fs::path StagedBinds::bind(int directory) {
    if (root_.empty()) throw invocation::file_system_failure();
    fs::path task;
    try {
        // A task directory is named as its relay directory is.
        task = relay::directory_of(root_, task_id_);
    } catch (const clients::ClientError&) {
        throw invocation::file_system_failure();
    }
    if (!made_directory_) {
        std::error_code error;
        fs::create_directories(root_.parent_path(), error);
        if (error || !own_directory(root_) || !own_directory(task)) {
            spdlog::warn("cannot make the staging directory {}", task.string());
            throw invocation::file_system_failure();
        }
        made_directory_ = true;
    }
    auto point = task / std::to_string(points_.size());
    if (!own_directory(point)) {
        spdlog::warn("cannot make the mount point {}", point.string());
        throw invocation::file_system_failure();
    }
    // The descriptor's own path in /proc stands for the directory it holds open, not for a name.
    const auto source = "/proc/self/fd/" + std::to_string(directory);
    if (::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        const int error = errno;
        remove_empty(point);
        if (error == EPERM || error == EACCES)
            throw AwsError("UnsupportedOperation", "EFS volumes require the server to run as root",
                           400);
        spdlog::warn("cannot bind the volume at {}: {}", point.string(), why(error));
        throw invocation::file_system_failure();
    }
    points_.push_back(point);
    return point;
}

void StagedBinds::take_down() noexcept {
    for (auto point = points_.rbegin(); point != points_.rend(); ++point) take_down_point(*point);
    points_.clear();
    if (std::exchange(made_directory_, false)) remove_empty(root_ / task_id_);
}

void clear_staging(const fs::path& root) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(root, error))) return;
    for (fs::directory_iterator task(root, error), end; !error && task != end;
         task.increment(error)) {
        std::error_code kind;
        if (!fs::is_directory(task->symlink_status(kind))) {
            spdlog::warn("leaving {}: not a staging directory", task->path().string());
            continue;
        }
        // The points are never entered: each is unmounted, then removed if empty.
        std::error_code listing;
        for (fs::directory_iterator point(task->path(), listing); !listing && point != end;
             point.increment(listing)) {
            take_down_point(point->path());
        }
        if (listing)
            spdlog::warn("cannot list {}: {}", task->path().string(), listing.message());
        remove_empty(task->path());
    }
    if (error) spdlog::warn("cannot list {}: {}", root.string(), error.message());
}

}  // namespace quoravin::services::ecs::volumes
