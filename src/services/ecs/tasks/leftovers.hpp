// What a server process that ended without halting its tasks left on the host: the task
// containers and relays labelled with its owner value, the task relay directories (with their
// sockets) and the staged binds of its EFS volumes. A later process of the same data directory
// removes them at its start, before any task of its own starts. Plain function; call it from
// one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "clients/containers.hpp"

namespace quoravin::services::ecs::tasks {

// What the pass removed: how many containers went, and whether they were all there were (the
// engine listed them and each removal succeeded).
struct Removed {
    std::size_t containers = 0;
    bool all = true;
};

// Removes every container that carries the owner label with `owner`, then every task directory
// below `relay_root`, then takes down the staged binds below `staging_root` (unmounted, never
// entered: what they bind stays). Failures are logged as warnings and never stop the rest.
Removed remove_leftovers(clients::containers::Containers& containers, const std::string& owner,
                         const std::filesystem::path& relay_root,
                         const std::filesystem::path& staging_root);

}  // namespace quoravin::services::ecs::tasks
