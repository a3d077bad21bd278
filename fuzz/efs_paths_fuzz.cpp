// An access point's root path comes from a client: made relative, then walked below the EFS
// root one component at a time by descriptor, its missing directories made. The walk runs on a
// scratch tree holding directories, a file and links to a directory outside it; whatever the
// path, nothing outside the tree is ever made, and what is made lies below the root.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/efs/host.hpp"

namespace {

namespace fs = std::filesystem;
using quoravin::AwsError;
using quoravin::services::efs::runtime::relative;
using quoravin::services::efs::runtime::Root;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/quoravin-efs-paths-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        base = made;
        outside = base / "outside";
        fs::create_directories(outside);
        fs::create_directories(base / "efs" / "r" / "fs" / "dir" / "sub");
        std::ofstream(base / "efs" / "r" / "fs" / "file") << "x";
        fs::create_directory_symlink(outside, base / "efs" / "r" / "fs" / "out");
        fs::create_directory_symlink(outside, base / "efs" / "r" / "fs" / "dir" / "up");
        fs::create_symlink("../../..", base / "efs" / "r" / "fs" / "dir" / "dots");
        root = std::make_unique<Root>(base / "efs");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    fs::path base;
    fs::path outside;
    std::unique_ptr<Root> root;
};

Scratch& scratch() {
    static Scratch made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& tree = scratch();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fs::path path;
    try {
        path = relative(text);
    } catch (const AwsError& error) {
        if (error.code != "BadRequest") std::abort();
        return 0;
    }
    if (path.is_absolute()) std::abort();
    for (const auto& component : path) {
        const auto name = component.string();
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
            std::abort();
        }
    }

    // The walk an acquisition makes: examine each prefix, make what is missing, then take it back.
    const fs::path base = fs::path("r") / "fs";
    fs::path walked = base;
    std::vector<fs::path> made;
    try {
        for (const auto& component : path) {
            walked /= component;
            const auto entry = tree.root->examine(walked);
            if (entry && entry->kind == Root::Entry::Kind::directory) continue;
            if (entry) break;
            if (!tree.root->make_directory(walked, 0755)) std::abort();  // nothing else is here
            made.push_back(walked);
            if (made.size() > 8) break;
        }
    } catch (const AwsError& error) {
        if (error.code != "AccessDenied" && error.code != "InternalFailure") std::abort();
    }
    for (const auto& directory : made) {
        const auto lexical = (tree.root->path() / directory).lexically_normal();
        const auto part = lexical.lexically_relative(tree.root->path() / base);
        if (part.empty() || *part.begin() == "..") std::abort();
        if (!fs::is_directory(fs::symlink_status(lexical))) std::abort();
    }
    for (auto directory = made.rbegin(); directory != made.rend(); ++directory) {
        tree.root->remove_directory(*directory);
    }
    if (!fs::is_empty(tree.outside)) std::abort();
    return 0;
}
