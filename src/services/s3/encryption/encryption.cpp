#include "services/s3/encryption/encryption.hpp"

#include <charconv>

#include "models/error.hpp"

namespace quoravin::services::s3::encryption {

std::uint64_t physical_size(const models::s3::Object& object) {
    auto found = object.headers.find(kEncryptionSizeHeader);
    if (found == object.headers.end()) return object.size;
    std::string_view text = found->second;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || error != std::errc() || end != text.data() + text.size()) {
        throw models::error::AwsError::internal("Encrypted object authentication failed");
    }
    return value;
}

}  // namespace quoravin::services::s3::encryption
