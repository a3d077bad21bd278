#include "clients/catalog/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "clients/catalog/files.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog {

namespace {

// "a/b/" and "a/b" name the same entry; lstat of the first would follow a final symbolic link.
std::string without_trailing_slashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

void reject_symlink(const std::filesystem::path& path) {
    std::filesystem::path current = without_trailing_slashes(path.native());
    while (!current.empty()) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT) throw AwsError::internal("Cannot inspect catalog path");
        } else if (S_ISLNK(status.st_mode)) {
            throw AwsError::internal("Symlinks are not allowed in catalog paths");
        }
        std::filesystem::path parent = without_trailing_slashes(current.parent_path().native());
        if (parent == current) break;  // the root is its own parent
        current = std::move(parent);
    }
}

void private_directory(const std::filesystem::path& directory) {
    if (directory.empty()) throw AwsError::internal("Invalid storage directory");
    reject_symlink(directory);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw AwsError::internal("Cannot create storage directory");
    // Through a descriptor opened without following links, so a link planted after the check
    // cannot redirect the chmod.
    FileDescriptor handle(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) {
        if (errno == ELOOP) throw AwsError::internal("Symlinks are not allowed in catalog paths");
        throw AwsError::internal("Cannot protect storage directory");
    }
    if (::fchmod(handle.get(), 0700) != 0) {
        throw AwsError::internal("Cannot protect storage directory");
    }
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    if (path.empty() || !path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

}  // namespace quoravin::clients::catalog
