// The stored form of a body sealed under an encryption context: the plaintext cut into blocks of
// 64 KiB, each sealed by every layer in turn (SecretProtector texts, bound to the blob key, the
// block's index, the body's size and the layer), the blocks' texts concatenated. EncryptReader
// makes that form from a plaintext stream while the store writes it; DecryptReader gives back a
// plaintext range, reading only the blocks that cover it. The arithmetic is stateless; each
// reader is used by one thread at a time and shares its sealers read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/objects/object_store.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::encryption {

using Sealer = std::shared_ptr<const clients::catalog::protection::SecretProtector>;
using Sealers = std::vector<Sealer>;

inline constexpr std::uint64_t block_size = 65536;
// The fixed head of every block's associated data. Stored bodies open only under it: it never
// changes.
inline constexpr std::string_view block_label = "quoravin-sse-block/";

// The length of the stored form of an n-byte block (n at most 65,536) under `layers` layers.
std::uint64_t sealed_length(std::uint64_t n, std::size_t layers);
// The stored size of a body of `size` plaintext bytes. Throws "InternalFailure" "Encrypted
// object authentication failed" when it does not fit 64 bits.
std::uint64_t stored_size(std::uint64_t size, std::size_t layers);
// The associated data of block `index` of the body of `size` bytes under `blob`, for `layer`.
std::string associated_data(std::string_view blob, std::uint64_t index, std::uint64_t size,
                            std::size_t layer);

// Opens one stored block: the last layer first, down to layer 0; the plaintext goes to `plain`,
// `scratch` and `middle` are working buffers (each used again by a caller opening many blocks,
// and wiped here after use). Throws "InternalFailure" "Encrypted object authentication failed"
// for a block that does not open under those sealers at that place.
void open_block(const Sealers& sealers, std::string_view stored, std::string_view blob,
                std::uint64_t index, std::uint64_t size, std::string& plain, std::string& scratch,
                std::string& middle);

// The working buffers of one block being opened: its stored form, its plaintext and the
// protector's scratch. Readers take them from a shared pool and give them back wiped, so that a
// read of a small object does not pay for fresh pages each time.
struct BlockBuffers {
    std::string stored, plain, scratch, middle;
};
// A pooled set (a new one when none is spare). Safe from any thread.
std::unique_ptr<BlockBuffers> take_buffers();
// Wipes `buffers` and keeps them for the next reader, up to a bound.
void give_buffers(std::unique_ptr<BlockBuffers> buffers);

// The stored form of a plaintext stream of exactly `size` bytes, one block at a time. Reading
// fails (ReadFailure) with the source's failure, "Excess encrypted body" when the source holds
// more, or "Encryption failed"; a shorter source fails with the source's end of data.
class EncryptReader final : public clients::objects::ByteReader {
  public:
    EncryptReader(Sealers sealers, std::string blob, std::uint64_t size,
                  clients::objects::ByteReader& source);
    ~EncryptReader() override;
    EncryptReader(const EncryptReader&) = delete;
    EncryptReader& operator=(const EncryptReader&) = delete;

    std::size_t read(char* buffer, std::size_t size) override;

  private:
    // Seals the next block; false at the end.
    bool refill();
    // One byte more from the source: none may be there.
    void expect_end();

    Sealers sealers_;
    std::string blob_;
    std::uint64_t size_;
    clients::objects::ByteReader& source_;
    std::uint64_t consumed_ = 0;
    std::string stored_;  // the stored form of the current block
    std::size_t position_ = 0;
    bool exhausted_ = false;
};

// The plaintext [start, end) of a body of `size` bytes, from a source over its stored blocks
// beginning with the block that holds `start`. A block that does not open fails the read
// (ReadFailure "Object authentication failed"); what was handed out before stays handed out.
// Holds one block at a time; lends its bytes.
class DecryptReader final : public clients::objects::ByteReader {
  public:
    DecryptReader(Sealers sealers, std::string blob, std::uint64_t size, std::uint64_t start,
                  std::uint64_t end, std::unique_ptr<clients::objects::ByteReader> source);
    ~DecryptReader() override;
    DecryptReader(const DecryptReader&) = delete;
    DecryptReader& operator=(const DecryptReader&) = delete;

    std::size_t read(char* buffer, std::size_t size) override;
    bool lends() const override { return true; }
    std::string_view lend(std::size_t size) override;

  private:
    // Opens the next block into the plaintext buffer; false once the range is over.
    bool refill();

    Sealers sealers_;
    std::string blob_;
    std::uint64_t size_;
    std::uint64_t start_;
    std::uint64_t end_;
    std::unique_ptr<clients::objects::ByteReader> source_;
    std::uint64_t next_;  // index of the next block to open
    std::unique_ptr<BlockBuffers> buffers_;
    std::size_t position_ = 0;  // read position in the plaintext buffer
    std::size_t limit_ = 0;     // end of the range's bytes in it
};

}  // namespace quoravin::services::s3::encryption
