#include "services/s3files/nfs/content.hpp"

#include "models/base64.hpp"

namespace quoravin::services::s3files::nfs {

std::optional<std::string> held_content(const models::s3files::Node& node) {
    return models::base64::decode(node.bytes);
}

std::uint64_t held_length(const models::s3files::Node& node) {
    const auto& text = node.bytes;
    if (text.empty()) return 0;
    std::uint64_t length = text.size() / 4 * 3;
    if (text.back() == '=') --length;
    if (text.size() > 1 && text[text.size() - 2] == '=') --length;
    return length;
}

void hold(models::s3files::Node& node, std::string_view content) {
    node.bytes = models::base64::encode(content);
    node.size = content.size();
    node.cached = true;
}

}  // namespace quoravin::services::s3files::nfs
