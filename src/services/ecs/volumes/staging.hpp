// Staged binds: the paths the engine is handed for a task's EFS volumes. The directory a volume
// names is opened by descriptor (`open_root_directory`) and bind-mounted from that descriptor
// onto a mount point {root}/{task id}/{n} of the server's own ({data dir}/ecs/volumes, the root
// and each task directory 0700, nothing a workload reaches). The engine resolves only that path,
// so what it binds is the directory that was checked, whatever a workload later does to the
// names on the way to it. The mount needs the server to run as root.
// A `StagedBinds` belongs to one task; it is not shared between threads. Its destruction takes
// its binds down. `clear_staging` is for a process's start, before any task of its own starts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quoravin::services::ecs::volumes {

class StagedBinds {
  public:
    // Binds nothing; every `bind` is refused with `invocation::file_system_failure`.
    StagedBinds() = default;
    // The task's binds go below {root}/{task id}, made by the first `bind`. The task id must be
    // a plain name (letters, digits, "-"), else every `bind` is refused with
    // `invocation::file_system_failure`.
    StagedBinds(std::filesystem::path root, std::string task_id);
    StagedBinds(StagedBinds&& other) noexcept;
    StagedBinds& operator=(StagedBinds&& other) noexcept;
    StagedBinds(const StagedBinds&) = delete;
    StagedBinds& operator=(const StagedBinds&) = delete;
    // Unmounts every bind (detached: a container that binds it keeps its own copy) and removes
    // the mount points and the task directory, with rmdir only. Failures are logged.
    ~StagedBinds();

    // Bind-mounts the directory open at `directory` (O_PATH will do) onto the next mount point
    // and returns that point's path. Throws AwsError, leaving nothing of this bind behind:
    // "UnsupportedOperation" "EFS volumes require the server to run as root" when the host
    // denies the mount, `invocation::file_system_failure` for any other failure.
    std::filesystem::path bind(int directory);

    // How many binds stand.
    std::size_t size() const { return points_.size(); }

  private:
    void take_down() noexcept;

    std::filesystem::path root_;
    std::string task_id_;
    std::vector<std::filesystem::path> points_;
    bool made_directory_ = false;
};

// Takes down what an earlier process left below `root`: every mount point of every task
// directory unmounted (detached) and removed, then the task directory. Removes with rmdir only:
// a mount that will not go keeps what it binds untouched. A missing root is fine; failures are
// logged as warnings and never stop the rest.
void clear_staging(const std::filesystem::path& root);

}  // namespace quoravin::services::ecs::volumes
