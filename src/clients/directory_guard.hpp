// DirectoryGuard: removes a directory and everything in it when the guard goes, failures ignored
// (also when the directory was never made). Owns its path; moves but does not copy; not shared
// between threads.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace quoravin::clients {

class DirectoryGuard {
  public:
    explicit DirectoryGuard(std::filesystem::path path) : path_(std::move(path)) {}
    DirectoryGuard(DirectoryGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;
    ~DirectoryGuard() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quoravin::clients
