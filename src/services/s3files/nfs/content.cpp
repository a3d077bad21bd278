/*
 * Reads and replaces the bytes a node points to: absent content reads as empty, and new content
 * gets its own block set, so copies of the node keep the old bytes.
 */
#include "services/s3files/nfs/content.hpp"

#include <memory>

namespace quoravin::services::s3files::nfs {

std::string held_range(const models::s3files::Node& node, std::uint64_t offset,
                       std::uint64_t length) {
    return node.bytes ? node.bytes->slice(offset, length) : std::string();
}

std::uint64_t held_length(const models::s3files::Node& node) { return node.held(); }

void hold(models::s3files::Node& node, std::string_view content) {
    node.bytes = std::make_shared<const models::s3files::Blocks>(content);
    node.size = content.size();
    node.cached = true;
}

}  // namespace quoravin::services::s3files::nfs
