/*
 * Decodes an aws-chunked body while it is read and verifies it along the way. `read` hands out
 * payload from the current chunk; when none is left, `size_line` parses the next header, and at a
 * chunk's last byte `end_chunk` checks the delimiter and signature. A chunk of size zero leads to
 * `end_of_body`, which checks trailers, checksums and the end of the source. Framing and payload
 * share one buffer, so whatever reads must first use up its unread bytes. Errors reach the caller
 * as ReadFailure, with the S3 error in the failure slot.
 */
#include "routes/s3/chunks.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "models/aws/text.hpp"
#include "models/base64.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"
#include "models/request.hpp"
#include "models/sigv4/primitives.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::s3::chunks {

namespace {

using clients::objects::ReadFailure;
namespace checksum = services::s3::checksum;

constexpr std::size_t read_buffer = 65536;
constexpr std::string_view signature_prefix = "chunk-signature=";
constexpr std::string_view trailer_signature = "x-amz-trailer-signature";

AwsError incomplete(std::string message) {
    return AwsError("IncompleteBody", std::move(message), 400);
}
AwsError invalid(std::string message) {
    return AwsError("InvalidRequest", std::move(message), 400);
}

// 1 to 16 hexadecimal digits, either case, nothing else.
std::optional<std::uint64_t> chunk_size(std::string_view text) {
    // Sixteen hexadecimal digits fill 64 bits exactly, so the loop below cannot overflow.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = models::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        // "1f4" goes through 1, 31 and 500.
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Trailer names announced in "x-amz-trailer": split at commas, empty pieces dropped, trimmed and
// lower-cased.
std::vector<std::string> declared_names(std::string_view header) {
    std::vector<std::string> names;
    for (const auto& piece : models::aws::split(header, ',')) {
        if (piece.empty()) continue;
        names.push_back(models::request::ascii_lower(models::request::trim_space(piece)));
    }
    return names;
}

}  // namespace

ChunkReader::ChunkReader(ByteReader& source, std::optional<ChunkSignature> signature,
                         std::string_view declared_trailers, bool trailer_signed,
                         std::shared_ptr<FailureSlot> failure)
    : declared_trailers_(declared_names(declared_trailers)),
      signature_(std::move(signature)),
      source_(source),
      buffer_(read_buffer),
      failure_(std::move(failure)),
      trailer_signed_(trailer_signed) {
    // Running digests start here because payload bytes are not kept: a checksum not set up before
    // the first read could not be computed later.
    if (signature_) chunk_hash_.emplace(checksum::RunningDigest::sha256());
    const auto declared = [&](std::string_view name) {
        return std::find(declared_trailers_.begin(), declared_trailers_.end(), name) !=
               declared_trailers_.end();
    };
    if (declared("x-amz-checksum-sha256")) payload_hash_.emplace(checksum::RunningDigest::sha256());
    // crc32_z with a null buffer returns the initial CRC value.
    if (declared("x-amz-checksum-crc32")) crc32_ = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    if (declared("x-amz-checksum-crc64nvme")) crc64nvme_ = 0;
}

void ChunkReader::fail(AwsError error) {
    // Stored before the throw, so the precise error is already in the slot when `read` catches the
    // ReadFailure and offers its general one.
    failure_->store(std::move(error));
    throw ReadFailure("Invalid aws-chunked body");
}

std::size_t ChunkReader::fill() {
    // Overwrites the buffer from its start, so it may be called only when the unread range is
    // empty.
    buffer_start_ = 0;
    buffer_end_ = source_.read(buffer_.data(), buffer_.size());
    return buffer_end_;
}

std::size_t ChunkReader::read(char* buffer, std::size_t size) {
    if (size == 0 || finished_) return 0;
    try {
        return read_inner(buffer, size);
    } catch (const ReadFailure&) {
        // Covers failures thrown without `fail`, such as those of `framing_line` or the source;
        // offering does not replace an error already recorded.
        failure_->offer(incomplete("Invalid aws-chunked framing"));
        throw;
    }
}

std::size_t ChunkReader::read_inner(char* buffer, std::size_t size) {
    // A new chunk starts only when the previous one is used up. The size line either sets a
    // positive `remaining_` or ends the body.
    while (remaining_ == 0) {
        size_line();
        if (finished_) return 0;
    }
    // Never goes beyond the current chunk, so delimiter and size line bytes cannot end up in the
    // payload.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    std::size_t count = 0;
    // Large reads into an empty buffer go straight to the caller and save a copy. With unread
    // bytes in the buffer this would put the stream out of order.
    if (buffer_start_ == buffer_end_ && wanted >= buffer_.size()) {
        count = source_.read(buffer, wanted);
    } else {
        if (buffer_start_ == buffer_end_) fill();
        count = std::min(wanted, buffer_end_ - buffer_start_);
        std::memcpy(buffer, buffer_.data() + buffer_start_, count);
        buffer_start_ += count;
    }
    // `wanted` is positive here, so zero bytes means the source ended inside a chunk.
    if (count == 0) fail(incomplete("Truncated chunk"));
    remaining_ -= count;
    feed(buffer, count);
    // Runs before the count is returned, so the call that delivers a chunk's last bytes throws if
    // its delimiter or signature is wrong.
    if (remaining_ == 0) end_chunk();
    return count;
}

void ChunkReader::feed(const char* bytes, std::size_t size) {
    if (chunk_hash_) chunk_hash_->update(bytes, size);
    if (payload_hash_) payload_hash_->update(bytes, size);
    if (crc32_) {
        *crc32_ = static_cast<std::uint32_t>(
            crc32_z(*crc32_, reinterpret_cast<const Bytef*>(bytes), size));
    }
    if (crc64nvme_) *crc64nvme_ = checksum::crc64nvme(std::string_view(bytes, size), *crc64nvme_);
}

// Collects up to the next newline across as many refills as needed and returns the line without
// its CR LF. A lone CR LF gives an empty string, which ends the trailers.
std::string ChunkReader::framing_line() {
    std::string line;
    for (;;) {
        if (buffer_start_ == buffer_end_ && fill() == 0) {
            throw ReadFailure("Incomplete aws-chunked framing");
        }
        const char* begin = buffer_.data() + buffer_start_;
        const char* end = buffer_.data() + buffer_end_;
        const char* newline = std::find(begin, end, '\n');
        const char* stop = newline == end ? end : newline + 1;
        line.append(begin, stop);
        buffer_start_ += static_cast<std::size_t>(stop - begin);
        // Checked after each piece, so a source that sends no newline cannot make the line grow
        // without bound.
        if (line.size() > max_framing_line) throw ReadFailure("Oversized aws-chunked framing");
        if (newline != end) break;
    }
    if (line.size() < 2 || line[line.size() - 2] != '\r') {
        throw ReadFailure("Invalid chunk delimiter");
    }
    line.resize(line.size() - 2);
    if (!models::utf8::valid(line)) throw ReadFailure("Invalid aws-chunked framing");
    return line;
}

// For a signed stream "400;chunk-signature=<sig>" sets `remaining_` to 1024 and keeps <sig>; an
// unsigned stream takes "400" alone.
void ChunkReader::size_line() {
    const auto line = framing_line();
    const auto pieces = models::aws::split(line, ';');
    const auto size = chunk_size(pieces.front());
    if (!size) fail(incomplete("Invalid chunk size"));
    remaining_ = *size;
    if (!signature_) {
        if (pieces.size() != 1) fail(invalid("Unsigned chunks must not contain ignored extensions"));
    } else {
        if (pieces.size() != 2) fail(incomplete("Missing chunk signature"));
        if (!pieces[1].starts_with(signature_prefix)) {
            pending_signature_.reset();
            fail(incomplete("Invalid chunk signature"));
        }
        // Kept until the end of the chunk, because the hash it is checked against is complete only
        // then.
        pending_signature_ = pieces[1].substr(signature_prefix.size());
    }
    if (remaining_ == 0) end_of_body();
}

void ChunkReader::end_chunk() {
    char delimiter[2];
    // Takes one byte at a time, since CR and LF may fall on either side of a refill.
    for (std::size_t got = 0; got < 2;) {
        if (buffer_start_ == buffer_end_ && fill() == 0) fail(incomplete("Invalid chunk delimiter"));
        delimiter[got++] = buffer_[buffer_start_++];
    }
    if (delimiter[0] != '\r' || delimiter[1] != '\n') fail(incomplete("Invalid chunk delimiter"));
    if (signature_) {
        const auto signature = pending_signature_.value_or("");
        pending_signature_.reset();
        const auto hash = models::hex::encode(chunk_hash_->finish());
        try {
            signature_->chunk(hash, signature);
        } catch (const AwsError& error) {
            // `read` catches only ReadFailure, so the verifier's AwsError is passed on through
            // `fail`.
            fail(error);
        }
    }
}

void ChunkReader::end_of_body() {
    if (signature_) {
        const auto signature = pending_signature_.value_or("");
        pending_signature_.reset();
        try {
            // The final chunk has no payload, so it is checked against the hash of empty input.
            // This comes before the trailer signature, in the order of the stream.
            signature_->chunk(models::sigv4::empty_hash(), signature);
        } catch (const AwsError& error) {
            fail(error);
        }
    }
    // The map keeps names sorted, which both the comparison with the declaration and the canonical
    // text below depend on.
    std::map<std::string, std::string> trailers;
    std::optional<std::string> sent_signature;
    for (;;) {
        const auto line = framing_line();
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) throw ReadFailure("Malformed trailer");
        auto name = models::request::ascii_lower(std::string_view(line).substr(0, colon));
        auto value = std::string(models::request::trim_space(std::string_view(line).substr(colon + 1)));
        // Kept apart from the other trailers: it need not be declared, does not count towards the
        // limit and stays out of the text it signs.
        if (name == trailer_signature) {
            if (sent_signature) fail(invalid("Duplicate trailer signature"));
            sent_signature = std::move(value);
            continue;
        }
        const bool declared = std::find(declared_trailers_.begin(), declared_trailers_.end(),
                                        name) != declared_trailers_.end();
        // The size is tested before inserting, so the sixteenth trailer is accepted and a
        // seventeenth refused.
        if (!declared || trailers.size() >= max_trailers) {
            fail(invalid("Unexpected or excessive trailer"));
        }
        if (!trailers.emplace(std::move(name), std::move(value)).second) {
            fail(invalid("Duplicate trailer"));
        }
    }
    auto declared = declared_trailers_;
    std::sort(declared.begin(), declared.end());
    std::vector<std::string> kept;
    for (const auto& [name, value] : trailers) kept.push_back(name);
    // Catches declared trailers that were not sent. A name declared twice fails too, since the map
    // holds it once.
    if (declared != kept) fail(invalid("Trailer names do not match signed declaration"));

    // Each name here was declared, so the constructor has set up the matching checksum and the
    // dereferences below are valid.
    for (const auto& [name, value] : trailers) {
        std::string expected;
        if (name == "x-amz-checksum-crc32") {
            expected = checksum::crc_text(*crc32_, 4);
        } else if (name == "x-amz-checksum-sha256") {
            expected = models::base64::encode(payload_hash_->finish());
        } else if (name == "x-amz-checksum-crc64nvme") {
            expected = checksum::crc_text(*crc64nvme_, 8);
        } else {
            fail(AwsError("NotImplemented", "Streaming trailer checksum not supported", 501));
        }
        if (expected != value) fail(AwsError("BadDigest", "Trailer checksum does not match", 400));
    }

    if (trailer_signed_) {
        std::string canonical;
        // Each trailer adds one line, such as "x-amz-checksum-crc32:<value>" and a newline, with
        // lower-cased name and trimmed value.
        for (const auto& [name, value] : trailers) canonical += name + ":" + value + "\n";
        if (!sent_signature) throw ReadFailure("Missing trailer signature");
        if (!signature_) fail(invalid("Missing signed trailer verifier"));
        try {
            signature_->trailer(canonical, *sent_signature);
        } catch (const AwsError& error) {
            fail(error);
        }
    } else if (sent_signature) {
        fail(invalid("Unexpected trailer signature"));
    }

    // The body must end with the empty line: a byte left in the buffer, or one more read from the
    // source, is an error.
    if (buffer_start_ != buffer_end_ || fill() != 0) {
        fail(incomplete("Trailing bytes after chunk terminator"));
    }
    // Set after the last check, so a zero from `read` for a non-empty buffer means that the whole
    // body passed.
    finished_ = true;
}

// Returns true only if the reader reached its end without a failure; otherwise `cause` receives
// the error taken from the slot. On success `cause` is left as it was.
bool ChunkDecoding::read_all(std::string_view body, std::optional<ChunkSignature> chain,
                             std::string_view declared_trailers, bool signed_trailers,
                             std::optional<AwsError>& cause) const {
    clients::objects::ViewReader source(body);
    const auto failure = std::make_shared<FailureSlot>();
    ChunkReader reader(source, std::move(chain), declared_trailers, signed_trailers, failure);
    std::vector<char> sink(read_buffer);
    try {
        // The payload is overwritten on each pass; the loop is there to make the reader run its
        // checks.
        while (reader.read(sink.data(), sink.size()) > 0) {
        }
    } catch (const ReadFailure&) {
        cause = failure->take();
        return false;
    }
    return true;
}

}  // namespace quoravin::routes::s3::chunks
