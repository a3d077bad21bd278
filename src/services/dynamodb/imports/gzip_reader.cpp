#include "services/dynamodb/imports/gzip_reader.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "models/error.hpp"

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

// The inflated size a gzip member's trailer gives (modulo 2^32): its last four bytes.
std::size_t announced_size(std::string_view bytes) {
    if (bytes.size() < 4) return 0;
    std::uint32_t size = 0;
    for (std::size_t n = 0; n < 4; ++n) {
        size |= std::uint32_t{static_cast<unsigned char>(bytes[bytes.size() - 4 + n])} << (8 * n);
    }
    return size;
}

AwsError past_limit(std::size_t limit) {
    const auto amount = limit % (std::size_t{1} << 20) == 0
                            ? fmt::format("{} MiB", limit >> 20)
                            : fmt::format("{} bytes", limit);
    return AwsError("LimitExceededException",
                    fmt::format("Local import limit of {} of decompressed data per object exceeded",
                                amount),
                    400);
}

}  // namespace

std::optional<std::string> inflate(std::string_view bytes, std::size_t limit) {
    Stream stream;
    if (!stream.ready) return std::nullopt;
    // A whole stream inflates to exactly the size its trailer announces (zlib checks it), so the
    // text needs no more room than that; output past it (a stream that does not keep its word)
    // goes to a scratch buffer only to be counted. Memory never passes the limit.
    const std::size_t announced = announced_size(bytes);
    std::string out(announced <= limit ? announced : 0, '\0');
    std::array<char, 65536> scratch;
    std::size_t total = 0;
    std::size_t consumed = 0;
    constexpr std::size_t chunk = 1u << 30;  // zlib counts in 32 bits
    for (;;) {
        if (stream.z.avail_in == 0 && consumed < bytes.size()) {
            const std::size_t piece = std::min(chunk, bytes.size() - consumed);
            stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
            stream.z.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        if (total < out.size()) {
            stream.z.next_out = reinterpret_cast<Bytef*>(out.data() + total);
            stream.z.avail_out = static_cast<uInt>(std::min(out.size() - total, chunk));
        } else {
            stream.z.next_out = reinterpret_cast<Bytef*>(scratch.data());
            stream.z.avail_out = static_cast<uInt>(scratch.size());
        }
        const uInt offered = stream.z.avail_out;
        const int status = ::inflate(&stream.z, Z_NO_FLUSH);
        total += offered - stream.z.avail_out;
        if (total > limit) throw past_limit(limit);
        if (status == Z_STREAM_END) {
            // One member only: nothing may follow its trailer.
            if (stream.z.avail_in != 0 || consumed != bytes.size()) return std::nullopt;
            if (total != out.size()) return std::nullopt;
            return out;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
        // No progress possible: the input ended inside the stream.
        if (status == Z_BUF_ERROR && stream.z.avail_in == 0 && consumed == bytes.size()) return std::nullopt;
    }
}

}  // namespace quoravin::services::dynamodb::imports::gzip_reader
