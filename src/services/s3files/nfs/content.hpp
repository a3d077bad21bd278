// The content a node holds, as the NFS operations read and change it (decoded, shared between
// copies of the state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3files/state.hpp"

namespace quoravin::services::s3files::nfs {

// The bytes [offset, offset + length) of what `node` holds, cut at its end.
std::string held_range(const models::s3files::Node& node, std::uint64_t offset,
                       std::uint64_t length);
// How many bytes `node` holds.
std::uint64_t held_length(const models::s3files::Node& node);
// Makes `content` the bytes `node` holds, with its size; `cached` set.
void hold(models::s3files::Node& node, std::string_view content);

}  // namespace quoravin::services::s3files::nfs
