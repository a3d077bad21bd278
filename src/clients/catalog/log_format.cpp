/*
 * Encodes, reads and checks the blocks of a log segment. Each block is framed as a little-endian
 * payload length, a CRC-32C and the payload, which is the plaintext or its seal bound to
 * namespace, generation and offset. A header block sits at offset 0 and record blocks follow it
 * back to back, so scan_segment walks forward by each block's size until one fails to read. From
 * an offset where reading stops, torn_tail judges whether the bytes look like an unfinished write,
 * and good_block_after searches for a valid block further on. Unusable bytes give an empty result,
 * but a failing reader throws.
 */
#include "clients/catalog/log_format.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "clients/catalog/protection.hpp"
#include "models/crc32c.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog::log {

namespace {

// The kind is the first plaintext byte. parse accepts a header at offset 0 alone and records at
// other offsets alone.
constexpr char header_kind = 'H';
constexpr char records_kind = 'R';

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// Reads what put_u32 and put_u64 write and advances the view; input that is too short leaves the
// view as it was. Going through unsigned char keeps bytes from 0x80 up from being sign-extended
// into the higher bits.
template <typename Number>
std::optional<Number> take(std::string_view& in) {
    if (in.size() < sizeof(Number)) return std::nullopt;
    Number value = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        value |= static_cast<Number>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    in.remove_prefix(sizeof(Number));
    return value;
}

// Ties a seal to its place, so a sealed block copied to another offset, generation or namespace
// does not open. Namespace "a", generation 3 and offset 128 give "a", a newline, then "log 3 128".
// Writer and reader must build the same text.
std::string associated_data(std::string_view name_space, const Place& place) {
    return fmt::format("{}\nlog {} {}", name_space, place.generation, place.offset);
}

std::string frame(std::string_view plaintext, const Place& place, std::string_view name_space,
                  const protection::SecretProtector* protector) {
    std::string payload = protector ? protector->protect(plaintext, associated_data(name_space, place))
                                    : std::string(plaintext);
    std::string out;
    out.reserve(frame_bytes + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    // At this point the buffer holds just the four length bytes, so the checksum covers the length
    // and then the payload. Appending the checksum field earlier would change the result.
    const std::uint32_t crc = models::crc32c(payload, models::crc32c(out));
    put_u32(out, crc);
    out += payload;
    return out;
}

// The block's contents from its plaintext; none when they do not parse.
std::optional<Block> parse(std::string plaintext, bool at_start) {
    Block block;
    // The records are views into this text, so it gets its final, shared home before any are cut.
    // Moving a short string afterwards could move its characters and leave the views dangling.
    block.plaintext = std::make_shared<const std::string>(std::move(plaintext));
    std::string_view in(*block.plaintext);
    if (in.empty()) return std::nullopt;
    const char kind = in.front();
    in.remove_prefix(1);
    if (kind == header_kind) {
        if (!at_start) return std::nullopt;
        const auto generation = take<std::uint64_t>(in);
        const auto length = take<std::uint64_t>(in);
        // A header is exactly 17 bytes: the kind and two 64-bit numbers. Trailing bytes make it
        // invalid.
        if (!generation || !length || !in.empty()) return std::nullopt;
        block.header = Predecessor{*generation, *length};
        return block;
    }
    if (kind != records_kind || at_start) return std::nullopt;
    const auto first = take<std::uint64_t>(in);
    // A record block holds at least one record, so a sequence number with nothing after it is
    // refused.
    if (!first || in.empty()) return std::nullopt;
    block.first_sequence = *first;
    while (!in.empty()) {
        const auto length = take<std::uint32_t>(in);
        // The length is compared with what remains after its own field. A zero length is valid and
        // yields an empty record.
        if (!length || *length > in.size()) return std::nullopt;
        block.records.push_back(in.substr(0, *length));
        in.remove_prefix(*length);
    }
    return block;
}

}  // namespace

// The place must have offset 0, or parse will refuse the block when it is read back.
std::string header_block(const Predecessor& predecessor, const Place& place,
                         std::string_view name_space, const protection::SecretProtector* protector) {
    std::string plaintext(1, header_kind);
    put_u64(plaintext, predecessor.generation);
    put_u64(plaintext, predecessor.length);
    return frame(plaintext, place, name_space, protector);
}

// Replaces the contents of the output buffer, whose capacity can be reused between calls. At least
// one record is needed for the block to be readable.
void record_block(std::uint64_t first_sequence, std::span<const std::string_view> records,
                  const Place& place, std::string_view name_space,
                  const protection::SecretProtector* protector, std::string& out) {
    // One byte of kind, eight of sequence, then four per record plus its text: records of 2 and 0
    // bytes make 19. Sealed, that is 47 bytes with nonce and tag, or 64 in base64, so 76 with the
    // prefix.
    std::size_t size = 1 + 8;
    for (const auto& record : records) size += 4 + record.size();
    const auto plaintext = [&](std::string& out) {
        out.push_back(records_kind);
        put_u64(out, first_sequence);
        for (const auto& record : records) {
            put_u32(out, static_cast<std::uint32_t>(record.size()));
            out += record;
        }
    };
    // The payload is written once, after a place for its length and checksum, as frame()
    // would write it. Unsealed, it is the plaintext; sealed, the seal of the plaintext, made
    // from slices of it no larger than a few pages, so that neither the plaintext nor the
    // binary seal is held whole.
    out.clear();
    // Sealed: "quoravin:v1:" and the base64 of nonce, ciphertext and 16-byte tag.
    out.reserve(frame_bytes + (protector ? 12 + 4 * ((12 + size + 16 + 2) / 3) : size));
    // Both fields stay zero until the payload is complete, because its length and checksum are not
    // known before then.
    put_u32(out, 0);
    put_u32(out, 0);
    if (protector) {
        // Uses the same associated data as frame, so read_block opens either kind of block with
        // one unprotect call.
        const auto sealer = protector->sealer(associated_data(name_space, place));
        constexpr std::size_t slice_bytes = 16 * 1024;
        std::string slice;
        slice.reserve(slice_bytes);
        slice.push_back(records_kind);
        put_u64(slice, first_sequence);
        for (const auto& record : records) {
            put_u32(slice, static_cast<std::uint32_t>(record.size()));
            // The record's length is already in the slice. A record that does not fit is passed
            // straight from the caller's memory, after the slice has been handed on so that the
            // bytes keep their order. With 16,000 bytes gathered, a 500-byte record would pass
            // 16,384 and takes that path.
            if (slice.size() + record.size() <= slice_bytes) {
                slice += record;
                continue;
            }
            sealer->add(slice, out);
            slice.clear();
            sealer->add(record, out);
        }
        sealer->add(slice, out);
        sealer->finish(out);
    } else {
        plaintext(out);
    }
    const auto payload = static_cast<std::uint32_t>(out.size() - frame_bytes);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((payload >> (8 * i)) & 0xFFu);
    const std::string_view written(out);
    // Covers the length bytes and then the payload, skipping the checksum's own field, so the
    // length must already be filled in.
    const std::uint32_t crc =
        models::crc32c(written.substr(frame_bytes), models::crc32c(written.substr(0, 4)));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFFu);
}

std::optional<Block> read_block(const SegmentReader& reader, std::uint64_t segment_size,
                                const Place& place, std::string_view name_space,
                                const protection::SecretProtector* protector) {
    // The offset is compared first because the subtraction is unsigned and would wrap for a place
    // past the end.
    if (place.offset > segment_size || segment_size - place.offset < frame_bytes) {
        return std::nullopt;
    }
    std::string bytes;
    if (!reader(place.offset, frame_bytes, bytes)) {
        throw AwsError::internal("Cannot read catalog log");
    }
    std::string_view head(bytes);
    // Both values are taken without a check: a reader that answers true must have delivered every
    // byte asked for.
    const std::uint32_t length = *take<std::uint32_t>(head);
    const std::uint32_t crc = *take<std::uint32_t>(head);
    // The length is checked against the file before anything of that size is allocated.
    if (length > max_payload_bytes || length > segment_size - place.offset - frame_bytes) {
        return std::nullopt;
    }
    std::string payload;
    if (!reader(place.offset + frame_bytes, length, payload)) {
        throw AwsError::internal("Cannot read catalog log");
    }
    if (models::crc32c(payload, models::crc32c(std::string_view(bytes).substr(0, 4))) != crc) {
        return std::nullopt;
    }
    std::string plaintext;
    if (protector) {
        try {
            plaintext = protector->unprotect(payload, associated_data(name_space, place));
        } catch (const AwsError&) {
            // A seal that does not open is treated like a bad checksum: there is no usable block
            // at this place.
            return std::nullopt;
        }
    } else {
        plaintext = std::move(payload);
    }
    auto block = parse(std::move(plaintext), place.offset == 0);
    // This is the size in the file, seal included, not that of the plaintext; scan_segment adds it
    // to reach the next block.
    if (block) block->size = frame_bytes + length;
    return block;
}

namespace {

constexpr std::size_t tail_chunk = std::size_t{1} << 20;

// Where the zeros that run up to the end of the segment begin, looking no further back than
// `floor`.
std::uint64_t zeros_begin(const SegmentReader& reader, std::uint64_t segment_size,
                          std::uint64_t floor) {
    std::string bytes;
    for (std::uint64_t end = segment_size; end > floor;) {
        const std::uint64_t begin = end - std::min<std::uint64_t>(end - floor, tail_chunk);
        if (!reader(begin, static_cast<std::size_t>(end - begin), bytes)) {
            throw AwsError::internal("Cannot read catalog log");
        }
        // The run starts just past the last nonzero byte: if that is byte 91 of a 100-byte
        // segment, the answer is 92. A chunk of nothing but zeros moves the search one chunk back.
        if (const auto last = bytes.find_last_not_of('\0'); last != std::string::npos) {
            return begin + last + 1;
        }
        end = begin;
    }
    return floor;
}

// Whether the frame at `offset` checks out with a payload of `length` bytes.
bool checksum_holds(const SegmentReader& reader, std::uint64_t offset, std::uint64_t length,
                    std::uint32_t crc) {
    // The length is encoded again because the checksum covers it. This lets torn_tail try a length
    // other than the stored one.
    std::string field;
    put_u32(field, static_cast<std::uint32_t>(length));
    std::uint32_t running = models::crc32c(field);
    std::string bytes;
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, tail_chunk));
        if (!reader(offset + frame_bytes + done, size, bytes)) {
            throw AwsError::internal("Cannot read catalog log");
        }
        running = models::crc32c(bytes, running);
        done += size;
    }
    return running == crc;
}

}  // namespace

// True when the bytes at the offset look like a write that never completed, including when too few
// remain for a frame head.
bool torn_tail(const SegmentReader& reader, std::uint64_t segment_size, std::uint64_t offset) {
    if (offset >= segment_size || segment_size - offset < frame_bytes) return true;
    std::string bytes;
    if (!reader(offset, frame_bytes, bytes)) throw AwsError::internal("Cannot read catalog log");
    std::string_view head(bytes);
    const std::uint64_t length = *take<std::uint32_t>(head);
    const std::uint32_t crc = *take<std::uint32_t>(head);
    const std::uint64_t rest = segment_size - offset - frame_bytes;
    if (length > rest) {
        // The stored length runs past the end. If the checksum holds with the bytes actually
        // present as the length, the payload is complete and the length field is what changed, so
        // this is not a torn write.
        return rest > max_payload_bytes || !checksum_holds(reader, offset, rest, crc);
    }
    const std::uint64_t zeros = zeros_begin(reader, segment_size, offset);
    // Zeros must begin inside the frame, reach the segment's end and be at least a frame head
    // long. For a frame from 1000 to 1100 that ends the segment, zeros from 1060 count as torn;
    // three final zeros do not, since a payload may end that way.
    return zeros < offset + frame_bytes + length && segment_size - zeros >= frame_bytes;
}

bool good_block_after(const SegmentReader& reader, std::uint64_t segment_size,
                      std::uint64_t generation, std::uint64_t offset, std::string_view name_space,
                      const protection::SecretProtector* protector) {
    // Read in windows that overlap by a frame head and the payload's first byte, so that every
    // candidate offset is judged from memory and only a plausible one is read whole.
    constexpr std::size_t window = std::size_t{1} << 20;
    constexpr std::size_t head = frame_bytes + 1;
    std::string bytes;
    // The size test comes first so that the unsigned subtraction cannot wrap. The search starts
    // one byte on, leaving out the block at the offset itself.
    for (std::uint64_t start = offset + 1; segment_size >= head && start <= segment_size - head;) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(window + head, segment_size - start));
        if (!reader(start, length, bytes)) throw AwsError::internal("Cannot read catalog log");
        for (std::size_t at = 0; at + head <= length; ++at) {
            const std::uint64_t place = start + at;
            std::string_view field(bytes.data() + at, 4);
            // A zero length, as in zero-filled space, is skipped without another read, since no
            // valid block has an empty payload.
            const std::uint32_t payload = *take<std::uint32_t>(field);
            if (payload == 0 || payload > max_payload_bytes ||
                payload > segment_size - place - frame_bytes) {
                continue;
            }
            // A plain block's payload opens with its kind; a sealed one is checked whole.
            if (!protector && bytes[at + frame_bytes] != records_kind) continue;
            // The candidate's own offset goes into the check, so a sealed block opens only where
            // it was written. Offsets here are above zero, so a header never counts.
            if (read_block(reader, segment_size, Place{generation, place}, name_space, protector)) {
                return true;
            }
        }
        if (length < window + head) break;
        start += window;
    }
    return false;
}

// Returns the offset just past the last good block, so a result below both the limit and the
// segment size means a block failed there. A plain header takes 25 bytes; if the block after it is
// bad, the answer is 25.
std::uint64_t scan_segment(const SegmentReader& reader, std::uint64_t segment_size,
                           std::uint64_t generation, std::uint64_t limit,
                           std::string_view name_space,
                           const protection::SecretProtector* protector,
                           const std::function<void(const Block&)>& on_block) {
    std::uint64_t offset = 0;
    const std::uint64_t end = std::min(limit, segment_size);
    while (offset < end) {
        // Passing the capped end as the segment size refuses a block that crosses the limit, even
        // when the file holds all of it.
        const auto block =
            read_block(reader, end, Place{generation, offset}, name_space, protector);
        if (!block) break;
        on_block(*block);
        offset += block->size;
    }
    return offset;
}

}  // namespace quoravin::clients::catalog::log
