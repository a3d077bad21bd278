/*
 * Formats the start-up facts as aligned text lines and, separately, looks for an executable the
 * way a shell would. The formatter only reads what it is given: whether an engine was found must
 * already be set in the facts.
 */
#include "main/startup_block.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quoravin {

std::vector<std::string> startup_block(const StartupFacts& facts) {
    std::vector<std::string> lines;
    lines.push_back("  endpoint:    " + facts.endpoint + "  (aws --endpoint-url " + facts.endpoint +
                    ")");
    lines.push_back("  data:        " + facts.data_dir);
    lines.push_back("  enforcement: " + facts.enforcement);
    if (facts.root_access_key_id.empty()) {
        lines.push_back(
            "  credentials: none from the environment (QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and "
            "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY unset): sign with access keys kept in IAM");
    } else {
        lines.push_back("  credentials: the root user's access key " + facts.root_access_key_id +
                        " (QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and its secret)");
    }
    // The reason an engine is needed appears only when it is missing: a found docker ends in
    // "(`docker` found)", a missing one in "not found: " and that reason.
    for (const auto& engine : facts.engines) {
        lines.push_back("  engine:      " + engine.name + " (`" + engine.program + "` " +
                        (engine.found ? "found)" : "not found: " + engine.needed_by + ")"));
    }
    if (facts.listeners.empty()) {
        lines.push_back("  listeners:   none beside HTTP (HTTPS, DNS and SMTP are off)");
    }
    for (const auto& listener : facts.listeners) lines.push_back("  listener:    " + listener);
    return lines;
}

bool executable_found(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // Only an unset PATH gets the default folders. One that is set but empty yields a single empty
    // folder, read as the working directory.
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        // An empty entry means the working directory: "/usr/bin::/bin" tries /usr/bin, then ".",
        // then /bin.
        if (folder.empty()) folder = ".";
        const auto candidate = std::string(folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        // Must come before the prefix is removed: without a colon, npos + 1 wraps to 0, nothing
        // would be cut and the loop would never end.
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace quoravin
