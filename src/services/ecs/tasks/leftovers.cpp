/*
 * Clears the host in three steps: labelled containers, relay directories, staged binds. What the
 * first two throw becomes a warning, so the later steps still run. Only the container step shapes
 * the result that the caller gets.
 */
#include "services/ecs/tasks/leftovers.hpp"

#include <spdlog/spdlog.h>

#include <vector>

#include "services/ecs/relay/directory.hpp"
#include "services/ecs/runtime/runtime.hpp"
#include "services/ecs/volumes/staging.hpp"

namespace quoravin::services::ecs::tasks {

Removed remove_leftovers(clients::containers::Containers& containers, const std::string& owner,
                         const std::filesystem::path& relay_root,
                         const std::filesystem::path& staging_root) {
    Removed removed;
    std::vector<std::string> found;
    try {
        found = containers.labelled(std::string(runtime::owner_label), owner);
    } catch (const std::exception& error) {
        spdlog::warn("cannot list earlier task containers: {}", error.what());
        // An empty list with the flag still true would read as "nothing was left", so a failed
        // listing clears it.
        removed.all = false;
    }
    for (const auto& container : found) {
        try {
            containers.remove(container);
            // Counted after the removal, so a throw skips it: three found and one refused give 2
            // and a false flag.
            ++removed.containers;
        } catch (const std::exception& error) {
            spdlog::warn("cannot remove earlier task container {}: {}", container, error.what());
            removed.all = false;
        }
    }
    // The relays are gone now, so nothing listens on the sockets any more.
    try {
        relay::clear_directories(relay_root);
    } catch (const std::exception& error) {
        spdlog::warn("cannot clear task relay directories: {}", error.what());
    }
    volumes::clear_staging(staging_root);
    return removed;
}

}  // namespace quoravin::services::ecs::tasks
