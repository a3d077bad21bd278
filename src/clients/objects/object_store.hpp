// ObjectStore: the blob store that keeps object bodies outside the catalogs, one immutable blob
// per key, written once and read by range. Implementations are built once at start and shared;
// every implementation is safe to use from many threads at once. Byte streams belong to one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::clients::objects {

// The failure of a byte stream. Stores that consume a stream report it as their own write
// failure; its text is for logs only.
class ReadFailure : public std::runtime_error {
public:
    explicit ReadFailure(const std::string& message) : std::runtime_error(message) {}
};

// Reads of a stream's bytes by their position, which several threads may make at once, so that
// a reader of many blocks has several of them in flight. Owned by its stream.
class PositionalReads {
public:
    virtual ~PositionalReads() = default;
    // Copies up to `size` bytes from `offset` (counted from the stream's first byte) into
    // `buffer` and answers how many; fewer only at the stream's end or where the stored bytes
    // end early. Throws ReadFailure when the bytes cannot be read.
    virtual std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) = 0;
};

// A readable byte stream, used by one caller at a time.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Copies up to `size` bytes into `buffer` and answers how many; 0 means the end of the
    // stream (for a non-zero `size`). Throws ReadFailure when the stream cannot go on.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // The same bytes by position, for streams whose source allows it; none for a stream that
    // can only be read in order. Valid while the stream lives; a caller uses either this or
    // `read`, not both.
    virtual PositionalReads* positional() { return nullptr; }
    // Streams that hold their bytes in memory may lend them instead of copying them: `lends`
    // says so, and `lend` then answers a view of the next bytes (at most `size`, at least one
    // unless the stream ended), valid until the next call on the stream; they count as read.
    // Fails as `read` does. Empty by default and at the end of the stream.
    virtual bool lends() const { return false; }
    virtual std::string_view lend(std::size_t) { return {}; }
};

// A stream over bytes that the caller keeps alive for the stream's lifetime.
class ViewReader final : public ByteReader {
public:
    explicit ViewReader(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char* buffer, std::size_t size) override;

private:
    std::string_view bytes_;
};

// Reads until `size` bytes are in `buffer` or the stream ends; answers the count.
std::size_t read_fully(ByteReader& reader, char* buffer, std::size_t size);

// The keys that a catalog references, handed to `reconcile`. Built only through `known` or
// `unknown`, so a caller that failed to list its catalog cannot pass an empty set by mistake:
// reconciling against an unknown set is refused instead of quarantining every blob.
class LiveKeys {
public:
    using Set = std::set<std::string, std::less<>>;

    static LiveKeys known(Set keys) { return LiveKeys(true, std::move(keys)); }
    static LiveKeys unknown() { return LiveKeys(false, {}); }

    bool is_known() const { return known_; }
    bool contains(std::string_view key) const { return keys_.find(key) != keys_.end(); }

private:
    LiveKeys(bool known, Set keys) : known_(known), keys_(std::move(keys)) {}
    bool known_;
    Set keys_;
};

// What a look at one blob found, measured against the length its record expects (`inspect`).
// Only a blob that is missing, or shorter than its record, has lost bytes the store could ever
// have served: every other fault (a seal that does not open, a read error, too many open
// files, a blob longer than its record) may pass, and leaves the record where it is.
struct BlobCheck {
    enum class Fault {
        none,         // present, of the record's length (and, sealed, its header opens)
        missing,      // no blob under the key
        truncated,    // fewer bytes than the record's length needs
        unauthentic,  // a sealed header of the right shape that the store's key does not open
        unreadable,   // any other failure
    };
    Fault fault = Fault::none;
    std::string detail;  // what was found, for logs; empty for `none`

    // The one reason to set a record aside.
    bool lost() const { return fault == Fault::missing || fault == Fault::truncated; }
};

// The check of a blob of `stored` bytes against a record of `length`.
BlobCheck measured(std::uint64_t stored, std::uint64_t length);
// The check of a blob whose look failed with `error`: unreadable, saying why.
BlobCheck unreadable_blob(const std::exception& error);

// The store's failures. Every failure but a bad range and a wrong stream length is this one
// error; the system error behind it is logged, not shown.
AwsError storage_failure();
AwsError invalid_range();
AwsError incomplete_body();

// A blob key: non-empty, ASCII letters, digits and "-" only.
bool valid_key(std::string_view key);

class ObjectStore {
public:
    ObjectStore() = default;
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;
    virtual ~ObjectStore() = default;

    // Seals a small value (object metadata) with the store's key. Unavailable ("NotImplemented",
    // 501) unless the store encrypts.
    virtual std::string protect_metadata(std::string_view value, std::string_view associated);
    virtual std::string unprotect_metadata(std::string_view sealed, std::string_view associated);
    virtual bool encrypted() const { return false; }

    // Writes a new blob; an existing key is never overwritten (the write fails).
    virtual void put(std::string_view key, std::string_view body);
    // Writes a new blob of exactly `length` bytes from `body`, which is used only during the
    // call. A stream shorter or longer than `length` fails with "IncompleteBody".
    virtual void put_reader(std::string_view key, std::uint64_t length, ByteReader& body) = 0;
    // A stream of the bytes [start, end) of a blob; "InvalidRange" when the range is outside it.
    virtual std::unique_ptr<ByteReader> open_range_reader(std::string_view key,
                                                          std::uint64_t start,
                                                          std::uint64_t end) = 0;
    // The same stream of a blob whose length the caller already knows from its own record.
    // Stores that keep the length inside the blob skip reading it; a blob that does not hold
    // `length` bytes fails (on opening or reading), it never yields the bytes of another body.
    virtual std::unique_ptr<ByteReader> open_sized_reader(std::string_view key,
                                                          std::uint64_t length,
                                                          std::uint64_t start, std::uint64_t end);
    virtual std::string get(std::string_view key) = 0;
    // Deleting a missing blob succeeds.
    virtual void remove(std::string_view key) = 0;
    virtual std::string get_range(std::string_view key, std::uint64_t start,
                                  std::uint64_t end) = 0;
    // Writes `target` as the concatenation of `parts`, which stay as they are.
    virtual void compose(std::string_view target, const std::vector<std::string>& parts) = 0;
    virtual std::uint64_t size(std::string_view key) = 0;
    // Looks at the blob that a record of `length` bytes refers to, without reading its body; never
    // throws. Says "missing" or "truncated" only on proof (the file system's "no such file", a
    // size below the record's): by default, which proves neither, any failure is "unreadable".
    virtual BlobCheck inspect(std::string_view key, std::uint64_t length);
    // Total size of the blobs that reconciliation set aside.
    virtual std::uint64_t quarantined_bytes() = 0;
    // Removes leftovers of interrupted writes and sets aside every blob not in `live`. The disk
    // store leaves alone what was written since it opened, so this may run beside writers.
    virtual void reconcile(const LiveKeys& live) = 0;
    // Does, in the calling thread, what opening left for later (the disk store's index of its
    // small blobs), so that a load that runs once the server answers pays for it rather than the
    // start or the first call; the calls that need it wait meanwhile. Throws a storage failure.
    virtual void finish_opening() {}
};

}  // namespace quoravin::clients::objects
