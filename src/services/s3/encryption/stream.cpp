/*
 * Seals a plaintext stream into stored blocks and opens stored blocks back into a plaintext range.
 * Sealing pulls one block from the source, runs it through layer 0 upward and serves the resulting
 * text until it is used up. Opening reads one stored block, undoes the layers in reverse through
 * open_block and exposes just the bytes inside the range. Both directions build the same
 * associated data, so a change to its format on either side makes blocks unopenable. Opening
 * borrows its buffers from a pool shared between threads under a mutex.
 */
#include "services/s3/encryption/stream.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "clients/catalog/protection.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::encryption {

namespace {

using clients::objects::ReadFailure;
using models::error::AwsError;

// One message serves damage, wrong keys, wrong places and oversized bodies alike, so the caller
// learns nothing about which check failed.
AwsError unauthentic_block() {
    return AwsError::internal("Encrypted object authentication failed");
}

// The text SecretProtector::protect makes of n bytes: prefix, base64 of nonce, bytes and tag.
constexpr std::uint64_t sealed_once(std::uint64_t n) { return 12 + 4 * ((n + 28 + 2) / 3); }
// 65536 + 28 + 2 is 65566, which holds 21855 whole groups of three; times 4 plus 12 gives 87432.
static_assert(sealed_once(block_size) == 87432);
static_assert(sealed_once(sealed_once(block_size)) == 116628);

// Cleanses before clearing, because clear() only resets the size and would leave the old bytes in
// the allocation.
void wipe(std::string& bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// Overwrites the bytes with zeros and keeps the size, so that the next block of the same size
// fills the buffer without zeroing it first.
void zero(std::string& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// At most this many spare sets (about 300 KiB each) wait in the pool.
constexpr std::size_t spare_buffers = 32;

// Guards the vector behind pool(). That function returns a bare reference, so callers hold this
// lock for as long as they use it.
std::mutex pool_mutex;
std::vector<std::unique_ptr<BlockBuffers>>& pool() {
    static std::vector<std::unique_ptr<BlockBuffers>> spare;
    return spare;
}

}  // namespace

std::unique_ptr<BlockBuffers> take_buffers() {
    {
        // The inner scope releases the lock before the fallback allocation below, so other threads
        // do not wait for it.
        std::lock_guard lock(pool_mutex);
        auto& spare = pool();
        if (!spare.empty()) {
            auto buffers = std::move(spare.back());
            spare.pop_back();
            return buffers;
        }
    }
    return std::make_unique<BlockBuffers>();
}

// Zeroes before taking the lock, to keep the critical section short. `stored` is left alone since
// it holds only sealed text. A set that finds the pool full is freed with its unique_ptr.
void give_buffers(std::unique_ptr<BlockBuffers> buffers) {
    if (!buffers) return;
    zero(buffers->plain);
    zero(buffers->middle);
    zero(buffers->scratch);
    std::lock_guard lock(pool_mutex);
    if (pool().size() < spare_buffers) pool().push_back(std::move(buffers));
}

std::uint64_t sealed_length(std::uint64_t n, std::size_t layers) {
    // Each layer seals the text of the one before, so lengths compound: 3 bytes become 56 under
    // one layer and 124 under two.
    for (std::size_t layer = 0; layer < layers; ++layer) n = sealed_once(n);
    return n;
}

std::uint64_t stored_size(std::uint64_t size, std::size_t layers) {
    const std::uint64_t full = sealed_length(block_size, layers);
    const std::uint64_t blocks = size / block_size;
    const std::uint64_t rest = size % block_size;
    // An empty remainder has to count as 0 here, because sealed_once(0) is 52: without the case,
    // an empty body or one of whole blocks would gain a block that is never written.
    const std::uint64_t last = rest == 0 ? 0 : sealed_length(rest, layers);
    // Tested by division before the multiplication below, which could otherwise wrap to a small,
    // plausible size.
    if (blocks > (std::numeric_limits<std::uint64_t>::max() - last) / full)
        throw unauthentic_block();
    return blocks * full + last;
}

std::string associated_data(std::string_view blob, std::uint64_t index, std::uint64_t size,
                            std::size_t layer) {
    std::string out;
    // The 48 spare bytes cover three slashes, two numbers of up to 20 digits and a short layer
    // number. Block 1 of a 70000-byte body "k" at layer 0 ends in "k/1/70000/0".
    out.reserve(block_label.size() + blob.size() + 48);
    out += block_label;
    out += blob;
    out += '/';
    out += std::to_string(index);
    out += '/';
    out += std::to_string(size);
    out += '/';
    out += std::to_string(layer);
    return out;
}

void open_block(const Sealers& sealers, std::string_view stored, std::string_view blob,
                std::uint64_t index, std::uint64_t size, std::string& plain, std::string& scratch,
                std::string& middle) {
    // Every layer's text is "quoravin:v1:" and base64, which the protector reads strictly: a
    // byte outside that alphabet (any text that is not UTF-8 among them) fails it as damage.
    if (sealers.empty() || sealers.size() > 2) throw unauthentic_block();
    try {
        std::string_view current = stored;
        if (sealers.size() == 2) {
            sealers[1]->unprotect_into(stored, associated_data(blob, index, size, 1), middle,
                                       scratch);
            current = middle;
        }
        sealers[0]->unprotect_into(current, associated_data(blob, index, size, 0), plain, scratch);
    } catch (const std::exception&) {
        zero(middle);
        zero(scratch);
        throw unauthentic_block();
    }
    zero(middle);
    zero(scratch);
    // The first test keeps the subtraction in the second from wrapping. Block 1 of a 70000-byte
    // body must open to exactly 4464 bytes.
    if (index * block_size >= size ||
        plain.size() != std::min(size - index * block_size, block_size)) {
        wipe(plain);
        throw unauthentic_block();
    }
}

EncryptReader::EncryptReader(Sealers sealers, std::string blob, std::uint64_t size,
                             clients::objects::ByteReader& source)
    : sealers_(std::move(sealers)), blob_(std::move(blob)), size_(size), source_(source) {}

EncryptReader::~EncryptReader() = default;

std::size_t EncryptReader::read(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    // Refills only once the current text is used up, so a call may return less than asked; 0 for a
    // nonzero size means the end.
    if (position_ == stored_.size() && !refill()) return 0;
    const std::size_t n = std::min(size, stored_.size() - position_);
    std::memcpy(buffer, stored_.data() + position_, n);
    position_ += n;
    return n;
}

void EncryptReader::expect_end() {
    char extra = 0;
    if (source_.read(&extra, 1) != 0) throw ReadFailure("Excess encrypted body");
    exhausted_ = true;
}

bool EncryptReader::refill() {
    if (consumed_ == size_) {
        if (!exhausted_) expect_end();
        return false;
    }
    const std::uint64_t index = consumed_ / block_size;
    const auto n = static_cast<std::size_t>(std::min(size_ - consumed_, block_size));
    std::string plain(n, '\0');
    if (clients::objects::read_fully(source_, plain.data(), n) != n) {
        wipe(plain);
        throw ReadFailure("Encrypted body ended before its length");
    }
    // The probe for excess comes before the last block is sealed, since a store that stops at the
    // stored size would never make the further call that could report it.
    if (consumed_ + n == size_) {
        try {
            expect_end();
        } catch (...) {
            wipe(plain);
            throw;
        }
    }
    std::string text = std::move(plain);
    try {
        // Layer 0 seals the plaintext and the next layer seals that text; open_block relies on
        // this order.
        for (std::size_t layer = 0; layer < sealers_.size(); ++layer) {
            std::string sealed =
                sealers_[layer]->protect(text, associated_data(blob_, index, size_, layer));
            wipe(text);
            text = std::move(sealed);
        }
    } catch (const std::exception&) {
        wipe(text);
        throw ReadFailure("Encryption failed");
    }
    stored_ = std::move(text);
    position_ = 0;
    consumed_ += n;
    return true;
}

DecryptReader::DecryptReader(Sealers sealers, std::string blob, std::uint64_t size,
                             std::uint64_t start, std::uint64_t end,
                             std::unique_ptr<clients::objects::ByteReader> source)
    : sealers_(std::move(sealers)),
      blob_(std::move(blob)),
      size_(size),
      start_(start),
      end_(end),
      source_(std::move(source)),
      next_(start / block_size),
      buffers_(take_buffers()) {}

DecryptReader::~DecryptReader() { give_buffers(std::move(buffers_)); }

bool DecryptReader::refill() {
    const std::uint64_t first = next_ * block_size;
    if (first >= end_) return false;
    // Needs end_ to be at most size_: first is below end_, so the subtraction cannot wrap.
    const std::uint64_t n = std::min(size_ - first, block_size);
    const auto length = static_cast<std::size_t>(sealed_length(n, sealers_.size()));
    auto& [stored, plain, scratch, middle] = *buffers_;
    stored.resize(length);
    if (clients::objects::read_fully(*source_, stored.data(), length) != length) {
        throw ReadFailure("Object authentication failed");
    }
    // Erases the previous block, which also ends the life of any view lent from it.
    zero(plain);
    try {
        open_block(sealers_, stored, blob_, next_, size_, plain, scratch, middle);
    } catch (const AwsError&) {
        throw ReadFailure("Object authentication failed");
    }
    // Only the bytes of the range stay readable; the rest of the block is wiped at once.
    const auto from = static_cast<std::size_t>(std::max(start_, first) - first);
    // For [65530, 65540) the first block yields offsets 65530 to 65536 and the second 0 to 4.
    const auto to = static_cast<std::size_t>(std::min(end_ - first, n));
    OPENSSL_cleanse(plain.data(), from);
    OPENSSL_cleanse(plain.data() + to, plain.size() - to);
    position_ = from;
    limit_ = to;
    ++next_;
    return true;
}

std::size_t DecryptReader::read(char* buffer, std::size_t size) {
    const std::string_view bytes = lend(size);
    // An empty view may carry a null pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return bytes.size();
}

// Hands out at most the rest of the current block, without copying. The view points into the
// pooled buffer, so it holds only until the next refill or the reader's destruction. read() goes
// through here too, so both advance the same position.
std::string_view DecryptReader::lend(std::size_t size) {
    if (size == 0) return {};
    if (position_ == limit_ && !refill()) return {};
    const std::size_t n = std::min(size, limit_ - position_);
    const std::string_view out(buffers_->plain.data() + position_, n);
    position_ += n;
    return out;
}

}  // namespace quoravin::services::s3::encryption
