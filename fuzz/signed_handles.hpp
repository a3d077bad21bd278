// Signs the NFS handles a fuzz input names, so that its calls reach the procedures behind the
// handle check: every 33-byte opaque of a record that starts with the handle version gets the
// tag of its first 17 bytes under `key`, as the file system's own handles carry. Shared by the
// NFS fuzz targets; stateless.
#pragma once

#include <cstring>
#include <string>

#include "clients/nfs3/file_system.hpp"
#include "models/digest.hpp"

namespace quoravin::fuzz {

inline void sign_handles(std::string& record, const clients::nfs3::HandleKey& key) {
    using clients::nfs3::handle_size;
    constexpr std::size_t signed_size = 17;
    constexpr char length[4] = {0, 0, 0, static_cast<char>(handle_size)};
    for (std::size_t at = 0; at + 4 + handle_size <= record.size(); ++at) {
        if (std::memcmp(record.data() + at, length, 4) != 0 ||
            static_cast<std::uint8_t>(record[at + 4]) != clients::nfs3::handle_version) {
            continue;
        }
        const auto tag =
            models::digest::hmac(key, std::string_view(record).substr(at + 4, signed_size));
        std::memcpy(record.data() + at + 4 + signed_size, tag.data(), handle_size - signed_size);
    }
}

}  // namespace quoravin::fuzz
