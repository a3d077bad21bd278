// Appends to directory-bucket objects: the body added at the object's end, the whole result
// written as one new blob and published only when the object did not change meanwhile.
#include <limits>

#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/append_permit.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/encryption/service_caller.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/quota/reservation.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace directory {

// The count goes up through a compare-and-exchange loop, so the limit is tested on the same value
// that is replaced. A failed exchange stores the current count in running and the loop tests it
// again: two threads that both read 3 cannot both reach 4, the loser sees 4 and throws. The count
// is raised before the permit exists, and the permit's destructor lowers it.
AppendPermit AppendPermit::acquire() {
    auto running = APPENDS.load();
    while (running < kMaxAppends) {
        if (APPENDS.compare_exchange_weak(running, running + 1)) return AppendPermit();
    }
    throw AwsError("SlowDown", "Append concurrency quota exceeded", 503);
}

// Twenty characters is the length of the largest 64-bit value, 18446744073709551615, so longer
// text is refused before parsing. A leading plus is refused too: "7" gives 7, "+7" gives nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20 || text.front() == '+') return std::nullopt;
    return models::decimal::parse_unsigned(text);
}

// The stored append count wins, then the number after the last dash of the ETag, then 1 for an
// object that shows neither. An absent object has 0 parts, so its first append stores 1, while the
// first append to an ordinary object stores 2.
std::uint64_t append_parts(const models::s3::Object* current) {
    if (current == nullptr) return 0;
    if (const auto stored = current->headers.find(std::string(kAppendParts));
        stored != current->headers.end()) {
        // A count that does not parse is passed over and the ETag decides, instead of failing the
        // append.
        if (const auto parts = decimal(stored->second)) return *parts;
    }
    // The quotes are stripped from a view, so the stored ETag stays as it is. With them gone, an
    // ETag ending in -7 inside its quotes yields 7 rather than text that fails to parse.
    std::string_view etag = current->etag;
    while (etag.starts_with('"')) etag.remove_prefix(1);
    while (etag.ends_with('"')) etag.remove_suffix(1);
    const auto dash = etag.rfind('-');
    if (dash != std::string_view::npos) {
        if (const auto parts = decimal(etag.substr(dash + 1))) return *parts;
    }
    return 1;
}

}  // namespace directory

namespace {

// 33,554,432 bytes are 32 times 1,048,576. The bound applies to the whole resulting object, not to
// one request's body.
constexpr std::uint64_t kMaxAppendSize = 33'554'432;
constexpr std::uint64_t kMaxAppendParts = 10'000;

// The whole stored content of the current object, with room for `more` bytes after it.
std::string read_whole(S3Components& s3, std::string_view bucket, const std::string& key,
                       const models::s3::Object& current, const models::s3::Headers& request,
                       std::size_t more) {
    // Opening the reader lies outside the try block, so its errors keep their own code; only
    // failures while reading become "Append source read failed".
    auto reader = s3.objects().open_object_reader_encrypted(bucket, key, std::nullopt, 0,
                                                            current.size, current.blob, request,
                                                            encryption::service_caller());
    std::string content;
    // Room for the body is reserved before the resize, so adding it later need not reallocate and
    // copy the content. The resize gives the reader real bytes to write into.
    content.reserve(current.size + more);
    content.resize(current.size);
    std::size_t filled = 0;
    try {
        // A read may return fewer bytes than asked, so the loop goes on at the filled offset. A
        // read of 0 ends it early, and the size check after the loop then turns the short content
        // into an error.
        while (filled < content.size()) {
            const auto got = reader->read(content.data() + filled, content.size() - filled);
            if (got == 0) break;
            filled += got;
        }
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", "Append source read failed", 500);
    }
    if (filled != content.size()) throw AwsError("InternalFailure", "Append source read failed", 500);
    return content;
}

}  // namespace

// The checks run on a snapshot under the key's gate, which stays held while the old content is
// read and the new blob written. The bucket's gate is taken only for the final comparison and
// commit, after the key's gate, so slow blob work does not hold up the bucket.
ObjectPtr directory::DirectoryBuckets::append_directory_object(
    const Headers& request, std::string_view body, std::string_view bucket_name,
    const std::string& key, std::uint64_t offset, const Headers& put_headers) {
    auto& self = s3();
    // Taken before the other checks and held until the method returns or throws, so a request that
    // is refused later also counts among the four while it runs.
    const auto permit = directory::AppendPermit::acquire();
    objects::validate_key_tags(key.size(), {});
    const auto header_text = [&](const char* name) -> std::optional<std::string> {
        if (const auto value = request.find(name); value != request.end()) return value->second;
        return std::nullopt;
    };
    for (const auto& [name, value] : request) {
        // Any other header with this prefix, such as x-amz-checksum-sha256, ends the append. The
        // comparison is on lower-case names.
        if (name.starts_with("x-amz-checksum-") && name != "x-amz-checksum-crc32" &&
            name != "x-amz-checksum-crc64nvme") {
            throw AwsError("NotImplemented", "Directory append supports CRC32 and CRC64NVME", 501);
        }
    }
    const auto key_held = changes_.key_gate(bucket_name, key);
    std::lock_guard key_lock(*key_held);

    const BucketPtr snapshot = self.bucket(bucket_name);
    if (!directory::metadata(*snapshot)) {
        throw AwsError("InvalidRequest", "Append requires directory bucket", 400);
    }
    const ObjectPtr* found = snapshot->objects.find(key);
    const ObjectPtr current = found ? *found : nullptr;
    if (current && current->headers.contains("x-quoravin-object-encryption")) {
        throw AwsError("NotImplemented", "Local directory append supports AES256 only", 501);
    }
    if (request.contains("content-md5") || request.contains("x-amz-tagging")) {
        throw AwsError("InvalidRequest", "Directory append does not support MD5 or tags", 400);
    }
    // An absent object counts as size 0, so only offset 0 creates one; an object of 100 bytes
    // accepts only offset 100.
    if (offset != (current ? current->size : 0)) {
        throw AwsError("InvalidWriteOffset", "WriteOffsetBytes must equal current object size",
                       400);
    }
    objects::check_write_conditions(found, header_text("if-match"), header_text("if-none-match"));
    const auto parts = directory::append_parts(current.get());
    // An object of 9,999 parts takes one more append and reaches 10,000; after that it is refused.
    if (parts >= kMaxAppendParts) throw AwsError("TooManyParts", "Append parts limit reached", 400);
    // The body size is tested first so that the subtraction cannot wrap below zero. A body of
    // 1,048,576 bytes leaves room for an offset of up to 32,505,856.
    if (body.size() > kMaxAppendSize || offset > kMaxAppendSize - body.size()) {
        throw AwsError("NotImplemented", "Local append is bounded to 32 MiB", 501);
    }
    Headers headers;
    if (current) {
        for (const auto& [name, value] : put_headers) {
            // Encryption and storage class are left out of the comparison because this method sets
            // them itself below. Each other header must be stored already with the same value;
            // stored headers that the request omits are accepted and kept.
            if (name.starts_with("x-amz-server-side-encryption") ||
                name.starts_with("x-amz-storage-class")) {
                continue;
            }
            const auto stored = current->headers.find(name);
            if (stored == current->headers.end() || stored->second != value) {
                throw AwsError("InvalidRequest",
                               "Local append cannot change existing object metadata", 400);
            }
        }
        headers = current->headers;
    } else {
        headers["content-type"] = header_text("content-type").value_or("binary/octet-stream");
        for (const auto& [name, value] : put_headers) headers[name] = value;
    }
    self.access_control().normalize_acl_headers(*snapshot, headers);
    if (self.blob_store().encrypted()) headers["x-amz-server-side-encryption"] = "AES256";

    std::string content =
        current ? read_whole(self, bucket_name, key, *current, request, body.size()) : std::string();
    content.append(body);

    // Checksums and multipart headers carried over describe the earlier content and would be wrong
    // for the longer object.
    std::erase_if(headers, [](const auto& entry) {
        return entry.first.starts_with("x-amz-checksum-") ||
               entry.first.starts_with("x-quoravin-multipart-");
    });
    // The next append reads this count first, so it no longer depends on the shape of the ETag.
    headers[std::string(directory::kAppendParts)] = std::to_string(parts + 1);
    headers["x-amz-storage-class"] = "EXPRESS_ONEZONE";
    // The request's headers choose which digests are stored. Both are computed over the old
    // content and the body together, since they describe the whole object.
    if (request.contains("x-amz-checksum-crc32") || request.contains("x-amz-checksum-crc64nvme")) {
        const auto digests = checksum::compute(content);
        if (request.contains("x-amz-checksum-crc32")) {
            headers["x-amz-checksum-crc32"] = digests.crc32;
        }
        if (request.contains("x-amz-checksum-crc64nvme")) {
            headers["x-amz-checksum-crc64nvme"] = digests.crc64nvme;
        }
    }

    // From here on a failure discards the reservation and its blob (its destructor).
    models::s3::Object record;
    record.blob = self.ids().uuid();
    Reservation reservation = changes_.reserve_blob(record.blob, content.size());
    self.blob_store().put(record.blob, content);
    record.etag = checksum::etag(content);
    record.size = content.size();
    record.modified = self.clock().now();
    record.headers = std::move(headers);

    // The gate pointer is declared before its lock guard, so the lock is released before the gate
    // can go away.
    const auto bucket_held = changes_.gate(bucket_name);
    std::lock_guard bucket_lock(*bucket_held);
    const BucketPtr read = self.bucket(bucket_name);
    const ObjectPtr* now = read->objects.find(key);
    // The object is unchanged if it is absent both times, is the same record, or is a different
    // record with equal fields. The null tests come first because the last comparison dereferences
    // both pointers.
    const bool same = (now == nullptr && !current) ||
                      (now != nullptr && current && (*now == current || **now == *current));
    if (!same) throw AwsError("ConditionalRequestConflict", "Append object changed", 409);
    // The change is made on a local copy, so a throw while publishing leaves the bucket others
    // read untouched. The commit receives both the state it was based on and the new one, and
    // takes over the reservation.
    Bucket working = *read;
    auto stored = protection::publish_with_retention(working, key, std::move(record), self.ids());
    changes_.commit_reserved(read, working, std::move(reservation));
    return stored;
}

}  // namespace quoravin::services::s3
