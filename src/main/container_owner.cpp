#include "main/container_owner.hpp"

#include <span>

#include "models/digest.hpp"
#include "models/hex.hpp"

namespace quoravin {

std::string container_owner(const std::filesystem::path& data_dir) {
    const auto text = std::filesystem::absolute(data_dir).lexically_normal().string();
    // The first eight bytes of the digest.
    const auto digest = models::digest::sha256(text);
    return models::hex::encode(std::span(digest).first(8));
}

}  // namespace quoravin
