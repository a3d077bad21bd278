#include "services/dynamodb/imports/gzip_reader.hpp"

#include <algorithm>

#include <zlib.h>

namespace quoravin::services::dynamodb::imports::gzip_reader {

namespace {

struct Stream {
    z_stream z{};
    bool ready = false;
    Stream() { ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
    ~Stream() {
        if (ready) inflateEnd(&z);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

}  // namespace

std::optional<std::string> inflate(std::string_view bytes, std::size_t limit) {
    Stream stream;
    if (!stream.ready) return std::nullopt;
    std::string out;
    std::size_t consumed = 0;
    constexpr std::size_t chunk = 1u << 30;  // zlib counts in 32 bits
    for (;;) {
        if (stream.z.avail_in == 0 && consumed < bytes.size()) {
            const std::size_t piece = std::min(chunk, bytes.size() - consumed);
            stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
            stream.z.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        // Room for the rest of the limit and one byte past it, growing as output comes.
        const std::size_t used = out.size();
        const std::size_t room = std::min<std::size_t>(std::max<std::size_t>(used, 65536), limit + 1 - used);
        out.resize(used + room);
        stream.z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.z.avail_out = static_cast<uInt>(std::min(room, chunk));
        const uInt offered = stream.z.avail_out;
        const int status = ::inflate(&stream.z, Z_NO_FLUSH);
        out.resize(used + (offered - stream.z.avail_out));
        if (out.size() > limit) return std::nullopt;
        if (status == Z_STREAM_END) {
            // One member only: nothing may follow its trailer.
            if (stream.z.avail_in != 0 || consumed != bytes.size()) return std::nullopt;
            return out;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
        // No progress possible: the input ended inside the stream.
        if (status == Z_BUF_ERROR && stream.z.avail_in == 0 && consumed == bytes.size()) return std::nullopt;
    }
}

}  // namespace quoravin::services::dynamodb::imports::gzip_reader
