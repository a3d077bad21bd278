/*
 * Turns a Select object's raw bytes into text by sending them to zlib or libbz2 according to the
 * compression named in the request. Both decoders run the same loop: take output space from
 * `room`, decode into it, add what was written to `size`, and start again when input remains after
 * a finished member. `ended` is true only when the last member finished, and the checks after the
 * loop turn the outcome into a refusal or a result.
 */
#include "services/s3/select/decompress.hpp"

#include <bzlib.h>
#include <zlib.h>

#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

// The extra byte tells an exact fit from an overrun: 33,554,432 decoded bytes pass, while
// 33,554,433 fill the cap and are refused.
constexpr std::size_t decode_cap = max_input_bytes + 1;
constexpr std::size_t decode_step = 1 << 20;

// Grows `out` for the next piece of output; the view is where the decoder may write.
char* room(std::string& out, std::size_t& size, std::size_t& free) {
    // A resize may move the buffer, so callers fetch the write pointer again on every turn.
    if (out.size() < size + decode_step) out.resize(std::min(size + decode_step, decode_cap));
    free = out.size() - size;
    return out.data() + size;
}

std::string gunzip(std::string_view bytes) {
    std::string out;
    std::size_t size = 0;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw refused("InternalError");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    bool ended = false;
    while (size < decode_cap) {
        std::size_t free = 0;
        stream.next_out = reinterpret_cast<Bytef*>(room(out, size, free));
        stream.avail_out = static_cast<uInt>(free);
        const int status = inflate(&stream, Z_NO_FLUSH);
        size += free - stream.avail_out;
        if (status == Z_STREAM_END) {
            ended = true;
            if (stream.avail_in == 0) break;
            // Another member follows.
            inflateReset(&stream);
            ended = false;
            continue;
        }
        // Z_BUF_ERROR with output space left means the input ran out; leaving here keeps `ended`
        // false.
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0)) break;
    }
    inflateEnd(&stream);
    // Checked before `ended`, because a decoder stopped at the cap usually has not finished its
    // member either.
    if (size > max_input_bytes) throw refused("OverMaxRecordSize");
    if (!ended) throw refused("TruncatedInput");
    out.resize(size);
    return out;
}

std::string bunzip(std::string_view bytes) {
    std::string out;
    std::size_t size = 0;
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw refused("InternalError");
    stream.next_in = const_cast<char*>(bytes.data());
    stream.avail_in = static_cast<unsigned>(bytes.size());
    bool ended = false;
    while (size < decode_cap) {
        std::size_t free = 0;
        stream.next_out = room(out, size, free);
        stream.avail_out = static_cast<unsigned>(free);
        const int status = BZ2_bzDecompress(&stream);
        size += free - stream.avail_out;
        if (status == BZ_STREAM_END) {
            ended = true;
            if (stream.avail_in == 0) break;
            // Another stream follows.
            char* next = stream.next_in;
            // The unread input position is saved because the fresh `bz_stream` clears it.
            const unsigned left = stream.avail_in;
            BZ2_bzDecompressEnd(&stream);
            stream = bz_stream{};
            if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw refused("InternalError");
            stream.next_in = next;
            stream.avail_in = left;
            ended = false;
            continue;
        }
        if (status != BZ_OK) break;
        // libbz2 still reports BZ_OK when it has no input left, so without this test a cut stream
        // would loop forever.
        if (stream.avail_in == 0 && stream.avail_out > 0) break;  // input ended mid-stream
    }
    BZ2_bzDecompressEnd(&stream);
    if (size > max_input_bytes) throw refused("OverMaxRecordSize");
    if (!ended) throw refused("TruncatedInput");
    out.resize(size);
    return out;
}

}  // namespace

std::string decompress(std::string_view bytes, Compression compression) {
    switch (compression) {
        case Compression::Gzip: return gunzip(bytes);
        case Compression::Bzip2: return bunzip(bytes);
        case Compression::None: break;
    }
    return std::string(bytes);
}

}  // namespace quoravin::services::s3::select
