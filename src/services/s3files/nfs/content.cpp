#include "services/s3files/nfs/content.hpp"

#include <memory>

namespace quoravin::services::s3files::nfs {

std::string_view held_content(const models::s3files::Node& node) { return node.content(); }

std::uint64_t held_length(const models::s3files::Node& node) { return node.held(); }

void hold(models::s3files::Node& node, std::string_view content) {
    node.bytes = std::make_shared<const std::string>(content);
    node.size = content.size();
    node.cached = true;
}

}  // namespace quoravin::services::s3files::nfs
