// EncryptedObjects: the blob store that seals every body at rest. It wraps another ObjectStore
// and cuts bodies into 64 KiB blocks, each sealed on its own and bound to the blob key, the block
// number and the body length, so ranges open only the blocks they touch and a sealed file copied
// under another key does not open. Transfers of more than 1 MiB seal and open their blocks on a
// few worker threads of the store, a bounded window of blocks at a time, and store the same
// bytes. Immutable after construction; safe to share between threads.
#pragma once

#include <memory>
#include <optional>

#include "clients/objects/block_workers.hpp"
#include "clients/objects/object_store.hpp"

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}

namespace quoravin::clients::encrypted_objects {

using objects::BlobCheck;
using objects::ByteReader;
using objects::LiveKeys;
using objects::ObjectStore;

class EncryptedObjects final : public ObjectStore {
public:
    // Plaintext bytes per block, the sealed size of a full block, and the header's size.
    static constexpr std::uint64_t block_size = 65536;
    static constexpr std::uint64_t sealed_block_size = 87432;
    static constexpr std::uint64_t header_size = 68;

    // Starts `workers` threads for large transfers; with none, every block is sealed and opened
    // on the caller's thread.
    EncryptedObjects(std::shared_ptr<ObjectStore> inner,
                     std::shared_ptr<const catalog::protection::SecretProtector> protector,
                     std::size_t workers = objects::BlockWorkers::default_threads());

    // The stored file size of a body of `length` bytes; none when it does not fit 64 bits.
    static std::optional<std::uint64_t> stored_size(std::uint64_t length);

    std::string protect_metadata(std::string_view value, std::string_view associated) override;
    std::string unprotect_metadata(std::string_view sealed, std::string_view associated) override;
    bool encrypted() const override { return true; }

    void put(std::string_view key, std::string_view body) override;
    void put_reader(std::string_view key, std::uint64_t length, ByteReader& body) override;
    std::unique_ptr<ByteReader> open_range_reader(std::string_view key, std::uint64_t start,
                                                  std::uint64_t end) override;
    // Opens the blocks with `length` bound into them instead of reading the sealed length, and
    // opens the first block at once, so that a blob of another length or under another key fails
    // here, before any byte is handed out.
    std::unique_ptr<ByteReader> open_sized_reader(std::string_view key, std::uint64_t length,
                                                  std::uint64_t start, std::uint64_t end) override;
    std::string get(std::string_view key) override;
    void remove(std::string_view key) override;
    std::string get_range(std::string_view key, std::uint64_t start, std::uint64_t end) override;
    void compose(std::string_view target, const std::vector<std::string>& parts) override;
    std::uint64_t size(std::string_view key) override;
    // The inner store's look at the sealed file, then its header: "unauthentic" when the header
    // has the sealed shape but does not open with this store's key.
    BlobCheck inspect(std::string_view key, std::uint64_t length) override;
    std::uint64_t quarantined_bytes() override;
    void reconcile(const LiveKeys& live) override;
    void finish_opening() override { inner_->finish_opening(); }

    // The plaintext length of a blob, read from its header and checked against the file size.
    std::uint64_t length(std::string_view key);

private:
    void put_through_workers(std::string_view key, std::uint64_t length, std::uint64_t file_size,
                             std::string header, ByteReader& body);

    std::shared_ptr<ObjectStore> inner_;
    std::shared_ptr<const catalog::protection::SecretProtector> protector_;
    std::unique_ptr<objects::BlockWorkers> workers_;  // none: everything on the caller's thread
};

// The failure of a sealed file that does not have the expected shape ("InternalFailure", 500).
AwsError corrupt_object();

}  // namespace quoravin::clients::encrypted_objects
