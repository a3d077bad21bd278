/*
 * Writes bencode straight into strings: the dictionary keys are literals with their lengths
 * already counted, and only the values are computed. Bencode wants the keys of a dictionary
 * sorted, so the order of the appends must stay. `metainfo` embeds the finished info dictionary
 * unchanged, because clients identify a torrent by the SHA-1 of exactly those bytes.
 */
#include "services/s3/torrent/metainfo.hpp"

#include <array>

#include "models/digest.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::torrent {

namespace {

void integer(std::string& out, std::uint64_t value) {
    out += 'i';
    out += std::to_string(value);
    out += 'e';
}

// U+0000-U+001F and U+007F as single bytes; U+0080-U+009F as their UTF-8 form (C2 80-C2 9F).
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // The lead byte decides: "É" (C3 89) passes although its second byte lies in 80-9F.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

void string(std::string& out, std::string_view bytes) {
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

std::string file_name(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    // Clients use this as a file name on their own disk, so a name that could act as a path is
    // replaced whole, not repaired.
    if (name.empty() || name == "." || name == ".." ||
        name.find('\\') != std::string_view::npos || has_control(name)) {
        return "object";
    }
    return std::string(name);
}

std::string sha1(std::string_view bytes) {
    return models::digest::of(models::digest::Algorithm::sha1, bytes);
}

std::string info_dictionary(std::string_view name, std::string_view content) {
    std::string pieces;
    // Twenty bytes for each digest, with one more for a short last piece: 262147 bytes give 1 + 1
    // pieces, so 40 bytes.
    pieces.reserve((content.size() / piece_length + 1) * 20);
    // `substr` cuts the last piece at the end of the content without padding; empty content has no
    // pieces at all.
    for (std::size_t at = 0; at < content.size(); at += piece_length) {
        pieces += sha1(content.substr(at, piece_length));
    }
    std::string out = "d6:length";
    integer(out, content.size());
    out += "4:name";
    string(out, name);
    out += "12:piece length";
    integer(out, piece_length);
    out += "6:pieces";
    string(out, pieces);
    out += 'e';
    return out;
}

std::string metainfo(std::string_view origin, std::string_view info, std::string_view token) {
    std::string out = "d8:announce";
    string(out, std::string(origin) + std::string(announce_path));
    out += "4:info";
    out += info;
    out += "8:url-list";
    string(out, std::string(origin) + std::string(data_prefix) + std::string(token));
    out += 'e';
    return out;
}

}  // namespace quoravin::services::s3::torrent
