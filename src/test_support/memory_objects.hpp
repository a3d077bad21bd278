// MemoryObjects: an in-memory ObjectStore for tests of the store's users. It keeps the disk
// store's contract (key rules, write-once keys, ranges, stream lengths, quarantine) without
// touching the file system. Safe to share between threads.
#pragma once

#include <map>
#include <mutex>

#include "clients/objects/object_store.hpp"

namespace quoravin::clients::objects {

class MemoryObjects final : public ObjectStore {
public:
    void put_reader(std::string_view key, std::uint64_t length, ByteReader& body) override;
    std::unique_ptr<ByteReader> open_range_reader(std::string_view key, std::uint64_t start,
                                                  std::uint64_t end) override;
    std::string get(std::string_view key) override;
    void remove(std::string_view key) override;
    std::string get_range(std::string_view key, std::uint64_t start, std::uint64_t end) override;
    void compose(std::string_view target, const std::vector<std::string>& parts) override;
    std::uint64_t size(std::string_view key) override;
    BlobCheck inspect(std::string_view key, std::uint64_t length) override;
    std::uint64_t quarantined_bytes() override;
    void reconcile(const LiveKeys& live) override;

    // The keys of the live blobs and of the quarantined ones, in byte order.
    std::vector<std::string> keys() const;
    std::vector<std::string> quarantined_keys() const;

private:
    void insert(std::string_view key, std::string bytes);
    std::shared_ptr<const std::string> find(std::string_view key) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> blobs_;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> quarantine_;
};

}  // namespace quoravin::clients::objects
