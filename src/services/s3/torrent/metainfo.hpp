// The BitTorrent forms the seeder hands out: bencoded byte strings, the single-file info
// dictionary with SHA-1 piece digests, the metainfo around it with its web seed, and the name a
// key gives the file. Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::s3::torrent {

inline constexpr std::uint64_t piece_length = 262144;
inline constexpr std::string_view announce_path = "/_quoravin/torrent/announce";
inline constexpr std::string_view data_prefix = "/_quoravin/torrent/data/";
// The fixed tracker reply: a 60-second interval and an empty compact peer list.
inline constexpr std::string_view tracker_reply = "d8:intervali60e5:peers0:e";

// Appends `bytes` to `out` as a bencoded byte string: its decimal length, ":" and the bytes.
void string(std::string& out, std::string_view bytes);

// The file name of `key`: the part after its last "/", or "object" when that is empty, "." or
// "..", or holds a backslash or a control character (U+0000-U+001F, U+007F-U+009F).
std::string file_name(std::string_view key);

// The info dictionary of `content` named `name`: "length", "name", "piece length" and "pieces"
// (the SHA-1 digests of the consecutive 262144-byte pieces), in that order.
std::string info_dictionary(std::string_view name, std::string_view content);

// The 20-byte SHA-1 of `bytes`; an internal AwsError only when the library has no SHA-1.
std::string sha1(std::string_view bytes);

// The metainfo: "announce" (origin + announce path), "info" (`info` byte for byte) and
// "url-list" (origin + data prefix + token, one URL).
std::string metainfo(std::string_view origin, std::string_view info, std::string_view token);

}  // namespace quoravin::services::s3::torrent
