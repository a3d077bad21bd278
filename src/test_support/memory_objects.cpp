/*
 * Maps each key to an immutable string held by shared pointer, so a lookup needs the lock only
 * long enough to copy the pointer, and the bytes are read outside it. Writes gather the whole blob
 * first and enter through insert, which refuses a key that is already live. Reads go through find,
 * which reports a bad key and an absent one alike. reconcile moves blobs whose keys are not live
 * to a second map, where reads no longer find them.
 */
#include "test_support/memory_objects.hpp"

namespace quoravin::clients::objects {

namespace {

void check_key(std::string_view key) {
    if (!valid_key(key)) throw storage_failure();
}

// Keeps the blob alive for as long as the stream reads it.
class SharedRangeReader final : public ByteReader {
public:
    // The caller checks the range first. The view is taken from *blob_, as the parameter has been
    // moved from by then.
    SharedRangeReader(std::shared_ptr<const std::string> blob, std::uint64_t start,
                      std::uint64_t end)
        : blob_(std::move(blob)),
          view_(std::string_view(*blob_).substr(static_cast<std::size_t>(start),
                                                static_cast<std::size_t>(end - start))) {}
    std::size_t read(char* buffer, std::size_t size) override { return view_.read(buffer, size); }

private:
    // Must stay declared before view_: members are initialized in this order, and view_ is built
    // from *blob_.
    std::shared_ptr<const std::string> blob_;
    ViewReader view_;
};

}  // namespace

// The test and the insertion share one lock, so of two writers racing for a key only one succeeds.
void MemoryObjects::insert(std::string_view key, std::string bytes) {
    std::lock_guard lock(mutex_);
    if (blobs_.contains(key)) throw storage_failure();
    blobs_.emplace(std::string(key), std::make_shared<const std::string>(std::move(bytes)));
}

std::shared_ptr<const std::string> MemoryObjects::find(std::string_view key) const {
    check_key(key);
    std::lock_guard lock(mutex_);
    const auto it = blobs_.find(key);
    if (it == blobs_.end()) throw storage_failure();
    return it->second;
}

void MemoryObjects::put_reader(std::string_view key, std::uint64_t length, ByteReader& body) {
    check_key(key);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        std::size_t n;
        try {
            n = body.read(buffer, sizeof buffer);
        } catch (const std::exception&) {
            // Read errors from the body surface as a storage failure, with nothing stored.
            throw storage_failure();
        }
        if (n == 0) break;
        bytes.append(buffer, n);
        // Stops at the first chunk that passes the declared length, so an overlong body is not
        // gathered whole; the check below then rejects it.
        if (bytes.size() > length) break;
    }
    if (bytes.size() != length) throw incomplete_body();
    insert(key, std::move(bytes));
}

std::unique_ptr<ByteReader> MemoryObjects::open_range_reader(std::string_view key,
                                                             std::uint64_t start,
                                                             std::uint64_t end) {
    auto blob = find(key);
    // The range is half-open: 1 to 4 of "hello" is "ell". Equal ends are valid and empty, even at
    // the blob's size.
    if (end < start || end > blob->size()) throw invalid_range();
    return std::make_unique<SharedRangeReader>(std::move(blob), start, end);
}

std::string MemoryObjects::get(std::string_view key) { return *find(key); }

// Removing an absent key does nothing, but an invalid key still throws. Quarantined blobs are
// untouched, and open readers keep their bytes.
void MemoryObjects::remove(std::string_view key) {
    check_key(key);
    std::lock_guard lock(mutex_);
    if (const auto it = blobs_.find(key); it != blobs_.end()) blobs_.erase(it);
}

std::string MemoryObjects::get_range(std::string_view key, std::uint64_t start,
                                     std::uint64_t end) {
    const auto blob = find(key);
    if (end < start || end > blob->size()) throw invalid_range();
    return blob->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The parts are joined in the given order and stay stored. A missing part throws before insert, so
// no partial target appears; an empty list makes an empty blob.
void MemoryObjects::compose(std::string_view target, const std::vector<std::string>& parts) {
    check_key(target);
    std::string bytes;
    for (const auto& part : parts) bytes += *find(part);
    insert(target, std::move(bytes));
}

std::uint64_t MemoryObjects::size(std::string_view key) { return find(key)->size(); }

// Reports a bad or missing key as a fault in the result, so it does its own lookup instead of
// calling find, which throws.
BlobCheck MemoryObjects::inspect(std::string_view key, std::uint64_t length) {
    if (!valid_key(key)) return {BlobCheck::Fault::unreadable, "invalid key"};
    std::shared_ptr<const std::string> blob;
    {
        std::lock_guard lock(mutex_);
        const auto it = blobs_.find(key);
        if (it == blobs_.end()) return {BlobCheck::Fault::missing, "blob missing"};
        blob = it->second;
    }
    return measured(blob->size(), length);
}

std::uint64_t MemoryObjects::quarantined_bytes() {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [key, blob] : quarantine_) total += blob->size();
    return total;
}

void MemoryObjects::reconcile(const LiveKeys& live) {
    // An unknown live set must stop here, before the loop moves blobs on the strength of it.
    if (!live.is_known()) throw storage_failure();
    std::lock_guard lock(mutex_);
    for (auto it = blobs_.begin(); it != blobs_.end();) {
        if (live.contains(it->first)) {
            ++it;
            continue;
        }
        // A key can be written again after its blob was quarantined; if that second blob also
        // falls out of use, this refuses to mix it with the first. Blobs moved earlier in the loop
        // stay moved.
        if (quarantine_.contains(it->first)) throw storage_failure();
        // Copies the key and pointer before the erase, which destroys the entry and yields the
        // next position.
        quarantine_.insert(*it);
        it = blobs_.erase(it);
    }
}

std::vector<std::string> MemoryObjects::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, blob] : blobs_) keys.push_back(key);
    return keys;
}

std::vector<std::string> MemoryObjects::quarantined_keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, blob] : quarantine_) keys.push_back(key);
    return keys;
}

}  // namespace quoravin::clients::objects
