// EncryptionContext: the settled protection of one object body under SSE-KMS, dual-layer
// SSE-KMS or SSE-C: its envelope (what is kept with the version) and one sealer per layer (kept
// only in memory). It writes a body into the object store in the stored form of stream.hpp,
// records itself in the version's headers, and reads plaintext ranges back. Made by
// `S3::encryption_write` or `S3::encryption_read` for one write or one read; its sealers are
// immutable and may be shared with the readers it opens on other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "clients/objects/object_store.hpp"
#include "models/s3/records.hpp"
#include "services/s3/encryption/envelope.hpp"
#include "services/s3/encryption/stream.hpp"

namespace quoravin::services::s3::encryption {

struct EncryptionContext {
    Envelope envelope;
    Sealers protectors;  // one per layer, layer 0 first

    std::size_t layers() const { return protectors.size(); }

    // Writes the protection into a new version's headers: removes every
    // "x-amz-server-side-encryption…" header and the internal encryption headers (the store's
    // "AES256" mark among them), then sets the mode's headers, the envelope and the stored size
    // of a body of `size` bytes. Throws "InternalFailure" "Encrypted object authentication
    // failed" when the envelope cannot be written or the size overflows.
    void persist(models::s3::Headers& headers, std::uint64_t size) const;

    // Stores the `size` bytes of `source` under `blob` in the stored form. Throws the store's
    // failure unchanged, and "IncompleteBody" (400) "Incorrect encrypted stream length" when
    // the source still holds bytes after the store took the stored size.
    void put_reader(clients::objects::ObjectStore& store, std::string_view blob, std::uint64_t size,
                    clients::objects::ByteReader& source) const;
    // A reader of the plaintext [start, end) of the body of `size` bytes under `blob`, reading
    // only the stored blocks that cover it. Throws "InvalidRange" (416) "Invalid range" unless
    // start <= end <= size, and the store's failure to open.
    std::unique_ptr<clients::objects::ByteReader> open_reader(
        std::shared_ptr<clients::objects::ObjectStore> store, std::string_view blob,
        std::uint64_t size, std::uint64_t start, std::uint64_t end) const;
    // The same range in one buffer, fetched block by block. Throws as `open_reader`, the store's
    // failure, and "InternalFailure" "Encrypted object authentication failed" for a block that
    // does not open; nothing is returned then.
    std::string get_range(clients::objects::ObjectStore& store, std::string_view blob,
                          std::uint64_t size, std::uint64_t start, std::uint64_t end) const;
    // The plaintext of stored block `index` of the body of `size` bytes under `blob`. Throws
    // "InternalFailure" "Encrypted object authentication failed".
    std::string decrypt(std::string_view stored, std::string_view blob, std::uint64_t index,
                        std::uint64_t size) const;
};

}  // namespace quoravin::services::s3::encryption
