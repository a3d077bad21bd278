// The change log's segment format: a segment file is a run of framed blocks, each sealed on its
// own. A frame is the payload length (u32, little-endian), a CRC-32C of that length field and the
// payload (u32), then the payload: the sealed text of the block's plaintext (or the plaintext
// itself in a plain log). The first block of a segment is its header and names the segment before
// it; every later block holds whole records. Pure functions over bytes, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/envelope.hpp"

namespace quoravin::clients::catalog {

namespace protection {
class SecretProtector;
}

namespace log {

inline constexpr std::size_t frame_bytes = 8;
// A record is at most a whole catalog document.
inline constexpr std::size_t max_record_bytes = max_catalog_bytes;
// Records are gathered into blocks of about this much plaintext; a larger record is a block alone.
inline constexpr std::size_t block_target_bytes = std::size_t{8} << 20;
// Bounds the payload a reader accepts: a sealed block of one largest record fits.
inline constexpr std::size_t max_payload_bytes = std::size_t{360} << 20;

// Where a block lies; authenticated with the block, so a block moved elsewhere does not open.
struct Place {
    std::uint64_t generation = 0;
    std::uint64_t offset = 0;
};

// The segment a header names as the one before it, and how many of its bytes count; generation
// 0 names none. Segments between the two hold nothing durable.
struct Predecessor {
    std::uint64_t generation = 0;
    std::uint64_t length = 0;
    bool operator==(const Predecessor&) const = default;
};

struct Block {
    std::optional<Predecessor> header;  // set for a segment's first block only
    std::uint64_t first_sequence = 0;   // the sequence of records[0]
    std::vector<std::string_view> records;
    // Owns what `records` view, on the heap, so that moving or copying the block (however small
    // its text) leaves the views valid.
    std::shared_ptr<const std::string> plaintext;
    std::size_t size = 0;   // the whole frame, in bytes
};

std::string header_block(const Predecessor& predecessor, const Place& place,
                         std::string_view name_space, const protection::SecretProtector* protector);
// Writes the block into `out` (what it held is replaced; its buffer is used again, so that a
// writer of many blocks does not fault in fresh pages for each). `records` must be non-empty.
// Throws AwsError (the protector's error).
void record_block(std::uint64_t first_sequence, std::span<const std::string_view> records,
                  const Place& place, std::string_view name_space,
                  const protection::SecretProtector* protector, std::string& out);

// Reads `length` bytes at `offset` of the segment into `out`; false when they cannot all be read.
using SegmentReader =
    std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;

// The block at `place.offset` of a segment of `segment_size` bytes, or none when it is torn,
// damaged, forged or out of place. A block at offset 0 must be a header and only there.
// Throws AwsError "Cannot read catalog log" when the reader fails.
std::optional<Block> read_block(const SegmentReader& reader, std::uint64_t segment_size,
                                const Place& place, std::string_view name_space,
                                const protection::SecretProtector* protector);

// Whether the bytes from `offset` to the end of the segment look as a crash leaves the block it
// was writing: a frame that the end cuts short, or one that zeros fill from within it to the end
// (at least a frame head of them: a write that never reached the disk). A whole frame that fails
// its checksum or seal is damage, and so is a frame cut short only by a damaged length, which
// its checksum gives away: it holds for the length that reaches exactly to the end. Nothing at
// all is torn too. Throws AwsError "Cannot read catalog log".
bool torn_tail(const SegmentReader& reader, std::uint64_t segment_size, std::uint64_t offset);

// Whether a good block starts anywhere in the segment after `offset`. A crash leaves nothing
// good after the block it tore (only an unfinished frame, or zeros), so a bad block followed by a
// good one is damage, not a torn tail. Throws AwsError "Cannot read catalog log".
bool good_block_after(const SegmentReader& reader, std::uint64_t segment_size,
                      std::uint64_t generation, std::uint64_t offset, std::string_view name_space,
                      const protection::SecretProtector* protector);

// Reads blocks from the start of a segment until `limit` or the first bad block, handing each to
// `on_block`; answers the end of the last good block.
std::uint64_t scan_segment(const SegmentReader& reader, std::uint64_t segment_size,
                           std::uint64_t generation, std::uint64_t limit,
                           std::string_view name_space,
                           const protection::SecretProtector* protector,
                           const std::function<void(const Block&)>& on_block);

}  // namespace log
}  // namespace quoravin::clients::catalog
