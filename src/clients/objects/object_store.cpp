/*
 * Gives ObjectStore the default bodies that a concrete store may override, along with the errors,
 * key check and stream helpers around them. A whole-body write, a sized read and an inspection
 * each come down to one virtual call: `put_reader`, `open_range_reader` or `size`. Inspection
 * turns the outcome into a BlobCheck rather than letting a standard exception out.
 */
#include "clients/objects/object_store.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quoravin::clients::objects {

// Consumes from the front of the view: over 10 bytes, reads of 4 answer 4, 4, 2, then 0.
std::size_t ViewReader::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
}

std::size_t read_fully(ByteReader& reader, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = reader.read(buffer + done, size - done);
        // A short read is not the end; only 0 is, so a result below `size` means the stream ran
        // out.
        if (n == 0) break;
        done += n;
    }
    return done;
}

AwsError storage_failure() {
    return AwsError("InternalError", "Object storage operation failed", 500);
}

AwsError invalid_range() { return AwsError("InvalidRange", "Invalid range", 416); }

AwsError incomplete_body() { return AwsError("IncompleteBody", "Incorrect stream length", 400); }

bool valid_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        // Explicit ranges keep the answer independent of the locale, unlike `std::isalnum`.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

namespace {
AwsError metadata_unavailable() {
    return AwsError("NotImplemented", "Encrypted metadata capability unavailable", 501);
}
}  // namespace

std::string ObjectStore::protect_metadata(std::string_view, std::string_view) {
    throw metadata_unavailable();
}

std::string ObjectStore::unprotect_metadata(std::string_view, std::string_view) {
    throw metadata_unavailable();
}

std::unique_ptr<ByteReader> ObjectStore::open_sized_reader(std::string_view key, std::uint64_t,
                                                           std::uint64_t start,
                                                           std::uint64_t end) {
    // The length is dropped here, so the range is checked only by `open_range_reader`.
    return open_range_reader(key, start, end);
}

// For a record of 8 bytes, 5 stored is truncated and counts as lost; 12 is unreadable, which does
// not.
BlobCheck measured(std::uint64_t stored, std::uint64_t length) {
    if (stored < length) {
        return {BlobCheck::Fault::truncated, fmt::format("blob holds {} bytes, not {}", stored, length)};
    }
    if (stored > length) {
        return {BlobCheck::Fault::unreadable,
                fmt::format("blob holds {} bytes, more than the {} of its record", stored, length)};
    }
    return {};
}

BlobCheck unreadable_blob(const std::exception& error) {
    const auto* aws = dynamic_cast<const AwsError*>(&error);
    return {BlobCheck::Fault::unreadable,
            fmt::format("blob unreadable ({})", aws ? aws->to_string() : error.what())};
}

BlobCheck ObjectStore::inspect(std::string_view key, std::uint64_t length) {
    try {
        // `size` may throw for a missing blob too; that also ends as unreadable, never missing.
        return measured(size(key), length);
    } catch (const std::exception& error) {
        return unreadable_blob(error);
    }
}

void ObjectStore::put(std::string_view key, std::string_view body) {
    // The reader may live on the stack because `put_reader` uses it only during the call.
    ViewReader reader(body);
    put_reader(key, body.size(), reader);
}

}  // namespace quoravin::clients::objects
