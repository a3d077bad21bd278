// A task definition's EFS `rootDirectory` comes from a client: walked below the mount's host
// directory one component at a time without following links. The walk runs on a scratch tree
// holding directories, a file and links to a directory outside it; whatever the text, a walk
// that succeeds names a real directory at or below the base through real directories only,
// a refusal is one of the walk's own, and nothing outside the tree is touched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/ecs/volumes/volumes.hpp"

namespace {

namespace fs = std::filesystem;
using quoravin::AwsError;
using quoravin::services::ecs::volumes::root_directory;

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/quoravin-ecs-root-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        top = fs::canonical(made);
        outside = top / "outside";
        base = top / "base";
        fs::create_directories(outside);
        fs::create_directories(base / "dir" / "sub" / "deep");
        std::ofstream(base / "file") << "x";
        fs::create_directory_symlink(outside, base / "out");
        fs::create_directory_symlink(outside, base / "dir" / "up");
        fs::create_symlink("../..", base / "dir" / "dots");
        fs::create_symlink("sub", base / "dir" / "same");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    fs::path top;
    fs::path base;
    fs::path outside;
};

Scratch& scratch() {
    static Scratch made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& tree = scratch();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fs::path walked;
    try {
        walked = root_directory(tree.base, text);
    } catch (const AwsError& error) {
        if (error.code != "ClientException" && error.code != "InternalFailure") std::abort();
        if (!fs::is_empty(tree.outside)) std::abort();
        return 0;
    }
    const auto below = walked.lexically_relative(tree.base);
    if (below.empty() || *below.begin() == "..") std::abort();
    // Every step from the base down is a directory, none a link.
    fs::path at = tree.base;
    for (const auto& component : below) {
        if (component == ".") continue;
        if (component == ".." || component.empty()) std::abort();
        at /= component;
        if (!fs::is_directory(fs::symlink_status(at))) std::abort();
    }
    if (!fs::is_empty(tree.outside)) std::abort();
    return 0;
}
