/*
 * Turns task ids into private directories under a common root, and waits in them for the relay's
 * `ready` file. Ids pass through directory_of, which refuses unsuitable ones before make_directory
 * or remove_directory touches the disk. Two further helpers build the relay's argument list and
 * reduce a workload URL to the scheme, port and path that containers use. The functions share no
 * state, and a directory that cannot be made, listed or removed surfaces as ClientError.
 */
#include "services/ecs/relay/directory.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <system_error>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"
#include "models/url/url.hpp"
#include "models/workload.hpp"

namespace quoravin::services::ecs::relay {

namespace fs = std::filesystem;

namespace {

// Refusing "/" and "." keeps the joined path a direct child of root: "..", "a/b" and "" fail here.
// A name of 64 characters passes, one of 65 does not.
bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

void remove_tree(const fs::path& path) {
    std::error_code error;
    // remove_all treats a missing path as nothing to do, not as an error, and removes a symlink
    // itself rather than what it points to.
    fs::remove_all(path, error);
    if (error)
        throw clients::ClientError("cannot remove " + path.string() + ": " + error.message());
}

// How long one look waits before it asks `keep_waiting` again.
constexpr std::chrono::milliseconds look_interval{50};

}  // namespace

fs::path directory_of(const fs::path& root, std::string_view task_id) {
    if (!plain_name(task_id)) throw clients::ClientError("not a task id: " + std::string(task_id));
    return root / std::string(task_id);
}

fs::path make_directory(const fs::path& root, std::string_view task_id) {
    auto directory = directory_of(root, task_id);
    std::error_code error;
    fs::create_directories(root, error);
    // Applies to a root that already exists too, so a wider mode is narrowed again on each call.
    if (!error) fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) throw clients::ClientError("cannot make " + root.string() + ": " + error.message());
    remove_tree(directory);
    // mkdir fails if the name exists, so success means the directory is new and empty.
    if (::mkdir(directory.c_str(), 0700) != 0) {
        throw clients::ClientError("cannot make " + directory.string() + ": " +
                                   std::error_code(errno, std::generic_category()).message());
    }
    return directory;
}

void remove_directory(const fs::path& root, std::string_view task_id) {
    remove_tree(directory_of(root, task_id));
}

void clear_directories(const fs::path& root) {
    std::error_code error;
    // A missing root ends here without an error, and so does a root that is a symlink, because
    // symlink_status does not follow it.
    if (!fs::is_directory(fs::symlink_status(root, error))) return;
    for (fs::directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        remove_tree(entry->path());
    }
    if (error) throw clients::ClientError("cannot list " + root.string() + ": " + error.message());
}

bool is_ready(const fs::path& directory) {
    std::error_code error;
    // Only a regular file counts: a missing file, a symlink or a failed lookup gives false. The
    // content is not read.
    return fs::is_regular_file(fs::symlink_status(directory / std::string(ready_file), error));
}

bool await_ready(const fs::path& directory, std::chrono::milliseconds limit,
                 const std::function<bool()>& keep_waiting) {
    // The relay writes `ready` by a rename, which the watch sees at once; each look also checks
    // the file itself, so a watch that could not be set only makes the wait coarser.
    clients::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // Set before the first look, so a rename that falls between a look and the poll is already
    // queued and ends that poll at once.
    if (watch) ::inotify_add_watch(watch.get(), directory.c_str(), IN_MOVED_TO | IN_CREATE);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (is_ready(directory)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The file is checked before the time, so even a limit of zero gets one look.
        if (left.count() <= 0 || (keep_waiting && !keep_waiting())) return false;
        // `left` is cut down to whole milliseconds, and the added one covers the lost fraction: 20
        // ms left polls for up to 21 ms, 10 s left for up to 51 ms.
        pollfd polled{watch.get(), POLLIN, 0};
        ::poll(&polled, watch ? 1 : 0, static_cast<int>(std::min(left, look_interval).count()) + 1);
        if (polled.revents & POLLIN) {
            char events[4096];
            // Unread events would keep the descriptor readable and turn the following polls into a
            // busy loop.
            while (::read(watch.get(), events, sizeof events) > 0) {
            }
        }
    }
}

std::vector<std::string> relay_arguments(const std::vector<std::uint16_t>& container_ports,
                                         std::optional<std::uint16_t> out) {
    std::vector<std::string> words{"--dir", std::string(mount_target), "--in"};
    for (auto port : container_ports) words.push_back(std::to_string(port));
    if (out) {
        words.push_back("--out");
        words.push_back(std::to_string(*out));
    }
    return words;
}

std::string WorkloadEndpoint::inside_url() const {
    return scheme + "://" + std::string(models::workload::container_host_address) + ":" +
           std::to_string(port) + path;
}

std::optional<WorkloadEndpoint> workload_endpoint(std::string_view endpoint_url) {
    auto url = models::url::parse(endpoint_url);
    // A host is required but not kept, since containers use their own loopback address instead.
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return {};
    WorkloadEndpoint endpoint;
    endpoint.scheme = url->scheme;
    endpoint.port = url->port.value_or(url->scheme == "https" ? 443 : 80);
    // "/a/b/" becomes "/a/b" and "/" becomes "", so callers can append a path that starts with
    // "/".
    endpoint.path = url->path_text();
    while (!endpoint.path.empty() && endpoint.path.back() == '/') endpoint.path.pop_back();
    return endpoint;
}

}  // namespace quoravin::services::ecs::relay
