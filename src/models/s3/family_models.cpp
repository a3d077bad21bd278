/*
 * Inflates a gzip stream held in memory, piece by piece through a fixed buffer, into one string.
 */
#include "models/s3/family_models.hpp"

#include <zlib.h>

#include <stdexcept>

namespace quoravin::models::s3::family_models {

std::string gunzip(std::string_view bytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        throw std::runtime_error("cannot start inflating");
    }
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    // Input that is cut short or damaged ends the loop with another status and is refused below.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
    return out;
}

}  // namespace quoravin::models::s3::family_models
