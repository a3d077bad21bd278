/*
 * Moves object bodies between plaintext and their stored, sealed form, and records the protection
 * in the version's headers. Writing wraps the source in an encrypting reader that the store pulls
 * from; reading maps a plaintext range to whole stored blocks, opens them and trims the ends. The
 * same blob name and plaintext size must be given on reading as on writing, since both go into
 * block handling and offsets.
 */
#include "services/s3/encryption/context.hpp"

#include <openssl/crypto.h>

#include "models/error.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::services::s3::encryption {

namespace {

using models::error::AwsError;

AwsError range_refused() { return AwsError("InvalidRange", "Invalid range", 416); }

// `end` is exclusive and may equal `size`, so an empty range at the very end passes: size 10
// accepts [10, 10) but refuses [10, 11).
void check_range(std::uint64_t size, std::uint64_t start, std::uint64_t end) {
    if (start > end || end > size) throw range_refused();
}

// Yields nothing: the reader of an empty range, which touches no store.
class EmptyReader final : public clients::objects::ByteReader {
  public:
    std::size_t read(char*, std::size_t) override { return 0; }
};

}  // namespace

void EncryptionContext::persist(models::s3::Headers& headers, std::uint64_t size) const {
    // Must run before the inserts below, because `emplace` leaves an existing entry as it is and
    // an old value would survive.
    std::erase_if(headers, [](const auto& entry) {
        return entry.first.starts_with(algorithm_header) || entry.first == kEncryptionSizeHeader ||
               entry.first == envelope_header;
    });
    if (envelope.mode == sse_customer) {
        headers.emplace(customer_algorithm_header, "AES256");
        headers.emplace(customer_md5_header, envelope.customer_md5.value_or(""));
    } else {
        headers.emplace(algorithm_header, envelope.mode);
        // Only the first wrapped key's id is shown in the header, or an empty value when there is
        // none; the envelope header carries the whole envelope.
        headers.emplace(kms_key_header,
                        envelope.wrapped.empty() ? std::string() : envelope.wrapped.front().key_id);
    }
    headers.emplace(envelope_header, to_json(envelope));
    headers.emplace(kEncryptionSizeHeader, std::to_string(stored_size(size, layers())));
}

void EncryptionContext::put_reader(clients::objects::ObjectStore& store, std::string_view blob,
                                   std::uint64_t size, clients::objects::ByteReader& source) const {
    const std::uint64_t stored = stored_size(size, layers());
    EncryptReader reader(protectors, std::string(blob), size, source);
    store.put_reader(blob, stored, reader);
    // A store that stopped at the stored size has not seen whether the source ends there.
    char extra = 0;
    // One more read must report the end. A read failure at this point is treated like surplus
    // bytes and ends in the same IncompleteBody error.
    try {
        if (reader.read(&extra, 1) == 0) return;
    } catch (const clients::objects::ReadFailure&) {
    }
    throw AwsError("IncompleteBody", "Incorrect encrypted stream length", 400);
}

std::unique_ptr<clients::objects::ByteReader> EncryptionContext::open_reader(
    std::shared_ptr<clients::objects::ObjectStore> store, std::string_view blob, std::uint64_t size,
    std::uint64_t start, std::uint64_t end) const {
    check_range(size, start, end);
    if (start == end) return std::make_unique<EmptyReader>();
    const std::uint64_t full = sealed_length(block_size, layers());
    const std::uint64_t total = stored_size(size, layers());
    // If blocks held 100 bytes, [120, 210) of a 250-byte body would give first 1 and past 3.
    const std::uint64_t first = start / block_size;
    const std::uint64_t past = (end + block_size - 1) / block_size;  // blocks that cover `end`
    // Block offsets follow from their index: every block before the last is a full one.
    const std::uint64_t stored_start = first * full;
    // The last block may be short, so its end is the total stored size and not a multiple of
    // `full`. With 100-byte blocks and size 250, past 3 takes `total`, while past 2 takes 2 *
    // `full`.
    const std::uint64_t stored_end = past * block_size < size ? past * full : total;
    // The stored length is known from the record, so the store need not read it.
    auto source = store->open_sized_reader(blob, total, stored_start, stored_end);
    return std::make_unique<DecryptReader>(protectors, std::string(blob), size, start, end,
                                           std::move(source));
}

std::string EncryptionContext::get_range(clients::objects::ObjectStore& store,
                                         std::string_view blob, std::uint64_t size,
                                         std::uint64_t start, std::uint64_t end) const {
    check_range(size, start, end);
    std::string out;
    // Returning here also keeps `end - 1` in the loop bound from wrapping when `end` is 0.
    if (start == end) return out;
    // With the full length reserved, `append` does not reallocate, which would leave plaintext in
    // freed memory that the wipe below cannot reach.
    out.reserve(static_cast<std::size_t>(end - start));
    const std::uint64_t full = sealed_length(block_size, layers());
    auto buffers = take_buffers();
    auto& [unused, plain, scratch, middle] = *buffers;
    try {
        for (std::uint64_t index = start / block_size; index <= (end - 1) / block_size; ++index) {
            const std::uint64_t first = index * block_size;
            const std::uint64_t n = std::min(size - first, block_size);
            const std::string stored =
                store.get_range(blob, index * full, index * full + sealed_length(n, layers()));
            open_block(protectors, stored, blob, index, size, plain, scratch, middle);
            // With 100-byte blocks, [120, 210) of 250 bytes takes 20 to 100 from block 1 and 0 to
            // 10 from block 2, 90 bytes in all.
            const auto from = static_cast<std::size_t>(std::max(start, first) - first);
            const auto to = static_cast<std::size_t>(std::min(end - first, n));
            out.append(plain, from, to - from);
            OPENSSL_cleanse(plain.data(), plain.size());
        }
    } catch (...) {
        // Blocks opened before the failure are already in `out`, so they are wiped before the
        // error goes on.
        OPENSSL_cleanse(out.data(), out.size());
        give_buffers(std::move(buffers));
        throw;
    }
    give_buffers(std::move(buffers));
    return out;
}

// Uses its own strings instead of the shared buffers, so the plaintext can be handed to the caller
// directly.
std::string EncryptionContext::decrypt(std::string_view stored, std::string_view blob,
                                       std::uint64_t index, std::uint64_t size) const {
    std::string plain, scratch, middle;
    open_block(protectors, stored, blob, index, size, plain, scratch, middle);
    return plain;
}

}  // namespace quoravin::services::s3::encryption
