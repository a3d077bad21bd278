#include "clients/encrypted_objects.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "clients/catalog/protection.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::encrypted_objects {

using catalog::protection::SecretProtector;
using objects::Block;
using objects::BlockWindow;
using objects::BlockWorkers;
using objects::ReadFailure;

namespace {

constexpr std::string_view kMagic = "QVS3ENC1";
constexpr std::size_t kLengthSealSize = 60;
constexpr std::uint64_t B = EncryptedObjects::block_size;
constexpr std::uint64_t kSealedBlock = EncryptedObjects::sealed_block_size;
constexpr std::uint64_t kHeader = EncryptedObjects::header_size;
// Transfers of more blocks than this (1 MiB) go through the workers, at most a window of blocks
// at a time; smaller ones stay on the caller's thread, one block at a time.
constexpr std::uint64_t kWorkersFrom = 16;
constexpr std::size_t kWindowBlocks = 16;

// Length of the sealed text of an n-byte plaintext: prefix, then base64 of nonce, text and tag.
constexpr std::uint64_t sealed_size(std::uint64_t n) { return 12 + 4 * ((n + 28 + 2) / 3); }
static_assert(sealed_size(B) == kSealedBlock);
static_assert(sealed_size(8) == kLengthSealSize);

std::string length_label(std::string_view key) { return "s3/" + std::string(key) + "/length"; }

std::string block_label(std::string_view key, std::uint64_t block, std::uint64_t length) {
    return "s3/" + std::string(key) + "/block/" + std::to_string(block) + "/" +
           std::to_string(length);
}

// Plaintext bytes in block i of a body of `length` bytes.
std::uint64_t block_length(std::uint64_t block, std::uint64_t length) {
    return std::min(length - block * B, B);
}

std::string big_endian(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = char(value & 0xFF);
    return bytes;
}

// The sealed text of block `index` of a body of `length` bytes.
std::string seal_block(const SecretProtector& protector, std::string_view key, std::uint64_t index,
                       std::uint64_t length, std::string_view plain) {
    try {
        return protector.protect(plain, block_label(key, index, length));
    } catch (const std::exception&) {
        throw ReadFailure("S3 encryption failed");
    }
}

// Opens sealed block `index` of a body of `length` bytes into `plain`, with `scratch` for the
// decoded seal (both buffers used again). A request answers format faults as the corrupt object
// and lets the protector's errors through; a stream answers them as stream failures.
void open_block(const SecretProtector& protector, std::string_view key, std::uint64_t index,
                std::uint64_t length, std::string_view sealed, std::string& plain,
                std::string& scratch, bool streaming) {
    if (!models::utf8::valid(sealed)) {
        if (streaming) throw ReadFailure("S3 sealed block is not valid UTF-8");
        throw corrupt_object();
    }
    if (streaming) {
        try {
            protector.unprotect_into(sealed, block_label(key, index, length), plain, scratch);
        } catch (const std::exception&) {
            throw ReadFailure("S3 decryption failed");
        }
    } else {
        protector.unprotect_into(sealed, block_label(key, index, length), plain, scratch);
    }
    if (plain.size() != block_length(index, length)) {
        if (streaming) throw ReadFailure("Invalid encrypted block");
        throw corrupt_object();
    }
}

// Fails unless `source` has ended.
void expect_end(ByteReader& source) {
    char extra;
    if (source.read(&extra, 1) != 0) throw ReadFailure("Excess S3 stream bytes");
}

// Turns the body into the stored file: the header, then each block sealed as it is read. Holds
// one block at a time.
class EncryptingReader final : public ByteReader {
public:
    EncryptingReader(ByteReader& source, const SecretProtector& protector, std::string_view key,
                     std::uint64_t length, std::string header)
        : source_(source), protector_(protector), key_(key), length_(length),
          ready_(std::move(header)) {}

    std::size_t read(char* buffer, std::size_t size) override {
        if (position_ == ready_.size() && !refill()) return 0;
        const std::size_t n = std::min(size, ready_.size() - position_);
        std::memcpy(buffer, ready_.data() + position_, n);
        position_ += n;
        return n;
    }

private:
    // Seals the next block; false at the end of the body.
    bool refill() {
        if (consumed_ == length_) {
            if (!finished_) expect_end(source_);
            finished_ = true;
            return false;
        }
        const std::uint64_t n = block_length(consumed_ / B, length_);
        plain_.resize(static_cast<std::size_t>(n));
        if (objects::read_fully(source_, plain_.data(), plain_.size()) != n) {
            throw ReadFailure("S3 stream ended before its announced length");
        }
        if (consumed_ + n == length_) {
            expect_end(source_);
            finished_ = true;
        }
        ready_ = seal_block(protector_, key_, consumed_ / B, length_, plain_);
        position_ = 0;
        consumed_ += n;
        return true;
    }

    ByteReader& source_;
    const SecretProtector& protector_;
    std::string key_;
    std::uint64_t length_;
    std::string ready_;
    std::size_t position_ = 0;
    std::string plain_;
    std::uint64_t consumed_ = 0;
    bool finished_ = false;
};

// Opens consecutive sealed blocks from a raw stream that starts at a block boundary.
class BlockCursor {
public:
    BlockCursor(const SecretProtector& protector, std::string_view key, std::uint64_t length,
                std::uint64_t first_block, std::unique_ptr<ByteReader> raw)
        : protector_(protector), key_(key), length_(length), next_(first_block),
          raw_(std::move(raw)) {}

    std::uint64_t next_block() const { return next_; }

    // The plaintext of the next block; faults as `open_block` answers them.
    const std::string& open(bool streaming) {
        read_sealed(*raw_, next_, length_, sealed_, streaming);
        open_block(protector_, key_, next_, length_, sealed_, plain_, scratch_, streaming);
        ++next_;
        return plain_;
    }

    // Reads the sealed text of block `index` from `raw` into `sealed`.
    static void read_sealed(ByteReader& raw, std::uint64_t index, std::uint64_t length,
                            std::string& sealed, bool streaming) {
        sealed.resize(static_cast<std::size_t>(sealed_size(block_length(index, length))));
        if (objects::read_fully(raw, sealed.data(), sealed.size()) != sealed.size()) {
            if (streaming) throw ReadFailure("S3 sealed block ended early");
            throw corrupt_object();
        }
    }

private:
    const SecretProtector& protector_;
    std::string key_;
    std::uint64_t length_;
    std::uint64_t next_;
    std::unique_ptr<ByteReader> raw_;
    std::string sealed_;
    std::string plain_;
    std::string scratch_;
};

// Yields the plaintext of [start, end), opening one block at a time.
class DecryptingReader final : public ByteReader {
public:
    DecryptingReader(BlockCursor cursor, std::uint64_t start, std::uint64_t end)
        : cursor_(std::move(cursor)), start_(start), end_(end) {}

    std::size_t read(char* buffer, std::size_t size) override {
        if (ready_.empty() && !next(true)) return 0;
        const std::size_t n = std::min(size, ready_.size());
        std::memcpy(buffer, ready_.data(), n);
        ready_.remove_prefix(n);
        return n;
    }

    // Opens the first block now, answering its faults as a request does (see BlockCursor::open).
    void open_first() { next(false); }

private:
    // Makes the part of the next block inside the range ready; false past the range.
    bool next(bool streaming) {
        const std::uint64_t block = cursor_.next_block();
        if (block * B >= end_) return false;
        const std::string& plain = cursor_.open(streaming);
        const std::uint64_t from = std::max(start_, block * B) - block * B;
        const std::uint64_t to = std::min(end_, block * B + plain.size()) - block * B;
        ready_ = std::string_view(plain).substr(static_cast<std::size_t>(from),
                                                static_cast<std::size_t>(to - from));
        return true;
    }

    BlockCursor cursor_;
    std::uint64_t start_;
    std::uint64_t end_;
    std::string_view ready_;  // into the cursor's current plaintext
};

// Yields the plaintext of [start, end) of a range of many blocks through the workers, up to a
// window ahead of the caller, each opened while earlier ones are handed out. Where the raw stream
// reads by position, each worker reads its own block at its offset, so that several reads are in
// flight at once; otherwise the workers read the blocks from the stream in turn.
class WindowDecryptingReader final : public ByteReader {
public:
    WindowDecryptingReader(BlockWorkers& workers, const SecretProtector& protector,
                           std::string_view key, std::uint64_t length, std::uint64_t start,
                           std::uint64_t end, std::unique_ptr<ByteReader> raw)
        : protector_(protector), key_(key), length_(length), start_(start), end_(end),
          first_(start / B), next_in_(first_), next_out_(first_), last_((end - 1) / B),
          raw_(std::move(raw)), positional_(raw_->positional()), raw_turn_(first_),
          window_(workers, kWindowBlocks, [this](Block& block) {
              if (positional_) {
                  read_at_offset(block);
              } else {
                  read_in_turn(block);
              }
              open_block(protector_, key_, block.index, length_, block.input, block.output,
                         block.scratch, true);
          }) {}

    std::size_t read(char* buffer, std::size_t size) override {
        const std::string_view bytes = lend(size);
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        return bytes.size();
    }

    // The plaintext is in the window's blocks already: handing it out needs no copy.
    bool lends() const override { return true; }

    std::string_view lend(std::size_t size) override {
        while (ready_.empty()) {
            if (holding_) {
                window_.release();
                holding_ = false;
                ++next_out_;
            }
            if (next_out_ > last_) return {};
            // Blocks go to the workers half a window at a time, so that a worker woken for one
            // finds several to open.
            if (window_.room() >= kWindowBlocks / 2 || next_in_ == next_out_) {
                while (next_in_ <= last_ && window_.room() > 0) {
                    window_.next()->index = next_in_++;
                    window_.submit();
                }
            }
            const Block* block = window_.front();
            if (block->error) std::rethrow_exception(block->error);
            holding_ = true;
            const std::uint64_t at = next_out_ * B;
            const std::uint64_t from = std::max(start_, at) - at;
            const std::uint64_t to = std::min(end_, at + block->output.size()) - at;
            ready_ = std::string_view(block->output)
                         .substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        }
        const std::string_view bytes = ready_.substr(0, size);
        ready_.remove_prefix(bytes.size());
        return bytes;
    }

private:
    // Reads the block's sealed text at its own offset in the raw range.
    void read_at_offset(Block& block) {
        block.input.resize(static_cast<std::size_t>(sealed_size(block_length(block.index, length_))));
        const std::uint64_t offset = (block.index - first_) * kSealedBlock;
        if (positional_->read_at(block.input.data(), block.input.size(), offset) !=
            block.input.size()) {
            throw ReadFailure("S3 sealed block ended early");
        }
    }

    // Reads the block's sealed text from the raw stream once the blocks before it have been
    // read. Jobs start in order, so the one whose turn it is already runs.
    void read_in_turn(Block& block) {
        std::unique_lock lock(raw_mutex_);
        raw_changed_.wait(lock, [&] { return raw_turn_ == block.index; });
        const auto next_turn = [&] {
            ++raw_turn_;
            raw_changed_.notify_all();
        };
        if (raw_failed_) {
            next_turn();
            throw ReadFailure("S3 sealed block ended early");
        }
        try {
            BlockCursor::read_sealed(*raw_, block.index, length_, block.input, true);
        } catch (...) {
            raw_failed_ = true;
            next_turn();
            throw;
        }
        next_turn();
    }

    const SecretProtector& protector_;
    std::string key_;
    std::uint64_t length_;
    std::uint64_t start_;
    std::uint64_t end_;
    std::uint64_t first_;     // the block the raw range starts with
    std::uint64_t next_in_;   // the next block to submit
    std::uint64_t next_out_;  // the block handed out now, or next
    std::uint64_t last_;
    std::string_view ready_;  // into the oldest block's plaintext
    bool holding_ = false;    // the oldest block is being handed out
    std::unique_ptr<ByteReader> raw_;
    objects::PositionalReads* positional_;  // none: the raw stream is read in turn
    std::mutex raw_mutex_;
    std::condition_variable raw_changed_;
    std::uint64_t raw_turn_;
    bool raw_failed_ = false;
    BlockWindow window_;  // last: its work uses the members above until it goes
};

// The stored file as the workers seal it: the header, then the sealed blocks in order, each
// waited for. A body that failed on the reading side fails this stream with its cause.
class SealedBlocksReader final : public ByteReader {
public:
    SealedBlocksReader(BlockWindow& window, std::string header, std::uint64_t blocks)
        : window_(window), header_(std::move(header)), ready_(header_), left_(blocks) {}

    std::size_t read(char* buffer, std::size_t size) override {
        while (ready_.empty()) {
            if (holding_) {
                window_.release();
                holding_ = false;
            }
            if (left_ == 0) return 0;
            const Block* block = window_.front();
            if (!block) throw ReadFailure(cause());
            if (block->error) std::rethrow_exception(block->error);
            holding_ = true;
            --left_;
            ready_ = block->output;
        }
        const std::size_t n = std::min(size, ready_.size());
        std::memcpy(buffer, ready_.data(), n);
        ready_.remove_prefix(n);
        return n;
    }

    // Stops the stream with `cause`; from the reading side.
    void abandon(std::string cause) {
        {
            std::lock_guard lock(mutex_);
            cause_ = std::move(cause);
        }
        window_.close();
    }

private:
    std::string cause() {
        std::lock_guard lock(mutex_);
        return cause_.empty() ? "S3 stream stopped" : cause_;
    }

    BlockWindow& window_;
    std::string header_;
    std::string_view ready_;
    std::uint64_t left_;
    bool holding_ = false;
    std::mutex mutex_;
    std::string cause_;
};

class EmptyReader final : public ByteReader {
public:
    std::size_t read(char*, std::size_t) override { return 0; }
};

// The concatenated plaintext of several blobs, each opened and authenticated under its own key.
class PartsReader final : public ByteReader {
public:
    PartsReader(EncryptedObjects& store, const std::vector<std::string>& keys,
                std::vector<std::uint64_t> lengths)
        : store_(store), keys_(keys), lengths_(std::move(lengths)) {}

    std::size_t read(char* buffer, std::size_t size) override {
        try {
            while (current_ < keys_.size()) {
                if (!reader_) {
                    if (lengths_[current_] == 0) {
                        ++current_;
                        continue;
                    }
                    reader_ = store_.open_range_reader(keys_[current_], 0, lengths_[current_]);
                }
                if (const std::size_t n = reader_->read(buffer, size)) return n;
                reader_.reset();
                ++current_;
            }
            return 0;
        } catch (const std::exception&) {
            throw ReadFailure("S3 composition read failed");
        }
    }

private:
    EncryptedObjects& store_;
    const std::vector<std::string>& keys_;
    std::vector<std::uint64_t> lengths_;
    std::size_t current_ = 0;
    std::unique_ptr<ByteReader> reader_;
};

void check_range(std::uint64_t start, std::uint64_t end, std::uint64_t length) {
    if (end > length || end < start) throw objects::invalid_range();
}

}  // namespace

AwsError corrupt_object() {
    return AwsError("InternalFailure", "Encrypted S3 object is corrupt or its key is unavailable",
                    500);
}

EncryptedObjects::EncryptedObjects(std::shared_ptr<ObjectStore> inner,
                                   std::shared_ptr<const SecretProtector> protector,
                                   std::size_t workers)
    : inner_(std::move(inner)), protector_(std::move(protector)),
      workers_(workers > 0 ? std::make_unique<BlockWorkers>(workers) : nullptr) {}

std::optional<std::uint64_t> EncryptedObjects::stored_size(std::uint64_t length) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t full = length / B;
    if (full > max / kSealedBlock) return std::nullopt;
    const std::uint64_t rest = length % B;
    const std::uint64_t last = rest == 0 ? 0 : sealed_size(rest);
    const std::uint64_t blocks = full * kSealedBlock;
    if (blocks > max - kHeader - last) return std::nullopt;
    return kHeader + blocks + last;
}

std::string EncryptedObjects::protect_metadata(std::string_view value,
                                               std::string_view associated) {
    return protector_->protect(value, associated);
}

std::string EncryptedObjects::unprotect_metadata(std::string_view sealed,
                                                 std::string_view associated) {
    return protector_->unprotect(sealed, associated);
}

std::uint64_t EncryptedObjects::length(std::string_view key) {
    const std::uint64_t file_size = inner_->size(key);
    if (file_size < kMagic.size()) throw corrupt_object();
    const std::string header = inner_->get_range(key, 0, std::min(file_size, kHeader));
    if (!header.starts_with(kMagic)) throw corrupt_object();
    if (file_size < kHeader) throw corrupt_object();
    const std::string_view seal = std::string_view(header).substr(kMagic.size());
    if (!models::utf8::valid(seal)) throw corrupt_object();
    const std::string plain = protector_->unprotect(seal, length_label(key));
    if (plain.size() != 8) throw corrupt_object();
    std::uint64_t length = 0;
    for (const char byte : plain) length = (length << 8) | static_cast<unsigned char>(byte);
    const auto expected = stored_size(length);
    if (!expected || *expected != file_size) throw corrupt_object();
    return length;
}

std::uint64_t EncryptedObjects::size(std::string_view key) { return length(key); }

BlobCheck EncryptedObjects::inspect(std::string_view key, std::uint64_t length) {
    using Fault = BlobCheck::Fault;
    const auto file_size = stored_size(length);
    if (!file_size) return {Fault::unreadable, "the record's length has no sealed size"};
    BlobCheck found = inner_->inspect(key, *file_size);
    if (found.fault != Fault::none) return found;
    try {
        const std::string header = inner_->get_range(key, 0, kHeader);
        const std::string_view seal = std::string_view(header).substr(kMagic.size());
        if (!header.starts_with(kMagic) || !models::utf8::valid(seal)) {
            return {Fault::unreadable, "the sealed header is malformed"};
        }
        std::string plain;
        try {
            plain = protector_->unprotect(seal, length_label(key));
        } catch (const AwsError& error) {
            // A seal that decodes but does not authenticate: another key, or changed bytes. A
            // seal that does not even decode is damage, whatever the key.
            const bool unauthentic = error.message == "Cannot authenticate encrypted value";
            return {unauthentic ? Fault::unauthentic : Fault::unreadable,
                    fmt::format("the sealed header does not open ({})", error.message)};
        }
        std::uint64_t sealed = 0;
        for (const char byte : plain) sealed = (sealed << 8) | static_cast<unsigned char>(byte);
        if (plain.size() != 8 || sealed != length) {
            return {Fault::unreadable, "the sealed header holds another length"};
        }
        return {};
    } catch (const std::exception& error) {
        return objects::unreadable_blob(error);
    }
}

void EncryptedObjects::put(std::string_view key, std::string_view body) {
    objects::ViewReader reader(body);
    put_reader(key, body.size(), reader);
}

void EncryptedObjects::put_reader(std::string_view key, std::uint64_t length, ByteReader& body) {
    std::string seal = protector_->protect(big_endian(length), length_label(key));
    if (seal.size() != kLengthSealSize) throw corrupt_object();
    const auto file_size = stored_size(length);
    if (!file_size) throw corrupt_object();
    std::string header = std::string(kMagic) + seal;
    if (workers_ && length > kWorkersFrom * B) {
        put_through_workers(key, length, *file_size, std::move(header), body);
        return;
    }
    EncryptingReader reader(body, *protector_, key, length, std::move(header));
    inner_->put_reader(key, *file_size, reader);
}

// This thread reads the body block by block and hands each to the workers to be sealed; a writer
// thread of the transfer passes the sealed blocks, in order, to the inner store. The last block
// goes to the workers only once the body has shown its end, so a body that runs long never
// becomes a blob. The inner store's error is the answer, as when one thread does both.
void EncryptedObjects::put_through_workers(std::string_view key, std::uint64_t length,
                                           std::uint64_t file_size, std::string header,
                                           ByteReader& body) {
    const std::uint64_t blocks = (length + B - 1) / B;
    BlockWindow window(*workers_, kWindowBlocks, [&](Block& block) {
        block.output = seal_block(*protector_, key, block.index, length, block.input);
    });
    SealedBlocksReader sealed(window, std::move(header), blocks);
    std::exception_ptr written;
    std::thread writer([&] {
        try {
            inner_->put_reader(key, file_size, sealed);
        } catch (...) {
            written = std::current_exception();
        }
        window.close();
    });
    std::exception_ptr reading;
    try {
        for (std::uint64_t index = 0; index < blocks; ++index) {
            Block* block = window.next();
            if (block == nullptr) break;  // the writer stopped; its error says why
            const std::uint64_t n = block_length(index, length);
            block->index = index;
            block->input.resize(static_cast<std::size_t>(n));
            if (objects::read_fully(body, block->input.data(), block->input.size()) != n) {
                throw ReadFailure("S3 stream ended before its announced length");
            }
            if (index + 1 == blocks) expect_end(body);
            window.submit();
        }
    } catch (const std::exception& error) {
        reading = std::current_exception();
        sealed.abandon(error.what());
    } catch (...) {
        reading = std::current_exception();
        sealed.abandon({});
    }
    writer.join();
    if (written) std::rethrow_exception(written);
    if (reading) std::rethrow_exception(reading);
}

std::string EncryptedObjects::get_range(std::string_view key, std::uint64_t start,
                                        std::uint64_t end) {
    const std::uint64_t total = length(key);
    check_range(start, end, total);
    if (start == end) return {};
    const std::uint64_t first = start / B;
    const std::uint64_t last = (end - 1) / B;
    const std::uint64_t raw_start = kHeader + first * kSealedBlock;
    const std::uint64_t raw_end =
        kHeader + last * kSealedBlock + sealed_size(block_length(last, total));
    BlockCursor cursor(*protector_, key, total, first,
                       inner_->open_range_reader(key, raw_start, raw_end));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(end - start));
    for (std::uint64_t block = first; block <= last; ++block) {
        const std::string& plain = cursor.open(false);
        const std::uint64_t from = std::max(start, block * B) - block * B;
        const std::uint64_t to = std::min(end, block * B + plain.size()) - block * B;
        bytes.append(plain, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return bytes;
}

std::string EncryptedObjects::get(std::string_view key) { return get_range(key, 0, length(key)); }

std::unique_ptr<ByteReader> EncryptedObjects::open_range_reader(std::string_view key,
                                                                std::uint64_t start,
                                                                std::uint64_t end) {
    const std::uint64_t total = length(key);
    check_range(start, end, total);
    if (start == end) return std::make_unique<EmptyReader>();
    const std::uint64_t covering = (end + B - 1) / B;
    const std::uint64_t raw_end =
        covering * B < total ? kHeader + covering * kSealedBlock : inner_->size(key);
    auto raw = inner_->open_range_reader(key, kHeader + (start / B) * kSealedBlock, raw_end);
    if (workers_ && covering - start / B > kWorkersFrom) {
        return std::make_unique<WindowDecryptingReader>(*workers_, *protector_, key, total, start,
                                                        end, std::move(raw));
    }
    return std::make_unique<DecryptingReader>(
        BlockCursor(*protector_, key, total, start / B, std::move(raw)), start, end);
}

std::unique_ptr<ByteReader> EncryptedObjects::open_sized_reader(std::string_view key,
                                                                std::uint64_t length,
                                                                std::uint64_t start,
                                                                std::uint64_t end) {
    check_range(start, end, length);
    if (start == end) return std::make_unique<EmptyReader>();
    const auto file_size = stored_size(length);
    if (!file_size) throw corrupt_object();
    const std::uint64_t covering = (end + B - 1) / B;
    const std::uint64_t raw_end = covering * B < length ? kHeader + covering * kSealedBlock
                                                        : *file_size;
    std::unique_ptr<ByteReader> raw;
    try {
        raw = inner_->open_range_reader(key, kHeader + (start / B) * kSealedBlock, raw_end);
    } catch (const AwsError& error) {
        // A file too short for `length` is a damaged blob, not a bad request.
        if (error.code == "InvalidRange") throw corrupt_object();
        throw;
    }
    const std::uint64_t first = start / B;
    if (workers_ && covering - first > kWorkersFrom) {
        // The first block is opened here as well, so that a damaged blob or a length that is not
        // the blob's answers before the reply starts.
        const std::uint64_t first_raw = kHeader + first * kSealedBlock;
        BlockCursor(*protector_, key, length, first,
                    inner_->open_range_reader(
                        key, first_raw, first_raw + sealed_size(block_length(first, length))))
            .open(false);
        return std::make_unique<WindowDecryptingReader>(*workers_, *protector_, key, length,
                                                        start, end, std::move(raw));
    }
    auto reader = std::make_unique<DecryptingReader>(
        BlockCursor(*protector_, key, length, first, std::move(raw)), start, end);
    reader->open_first();
    return reader;
}

void EncryptedObjects::compose(std::string_view target, const std::vector<std::string>& parts) {
    std::vector<std::uint64_t> lengths;
    std::uint64_t total = 0;
    for (const auto& part : parts) {
        lengths.push_back(length(part));
        if (total > std::numeric_limits<std::uint64_t>::max() - lengths.back()) {
            throw corrupt_object();
        }
        total += lengths.back();
    }
    PartsReader reader(*this, parts, std::move(lengths));
    put_reader(target, total, reader);
}

void EncryptedObjects::remove(std::string_view key) { inner_->remove(key); }

std::uint64_t EncryptedObjects::quarantined_bytes() { return inner_->quarantined_bytes(); }

void EncryptedObjects::reconcile(const LiveKeys& live) { inner_->reconcile(live); }

}  // namespace quoravin::clients::encrypted_objects
