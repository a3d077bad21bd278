// The multipart uploads component of the S3 service: creation, part writes, abort and completion.
// An upload lives in its bucket's record, so every change of it is one bucket commit, and each part
// is committed on its own: an acknowledged part survives a restart. The completion composes the
// part blobs into a new blob and, in one commit, publishes the object and removes the upload, so
// an interruption leaves either the object or the intact upload.
#include "services/s3/multipart/uploads.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/store.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/components.hpp"
#include "services/s3/multipart/completion.hpp"
#include "services/s3/multipart/negotiation.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/protection.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;
using models::s3::MultipartUpload;

namespace {

constexpr std::uint64_t kMaxPartSize = 5368709120;       // 5 GiB
constexpr std::uint64_t kMinPartSize = 5242880;          // 5 MiB, every part but the last
constexpr std::uint64_t kMaxUploadSize = 5497558138880;  // 5 TiB
constexpr std::uint64_t kChecksumRange = 1048576;        // FULL_OBJECT reads, 1 MiB at a time
constexpr std::size_t kMaxCompletedParts = 10000;

AwsError no_such_upload() {
    return AwsError("NoSuchUpload", "The specified multipart upload does not exist", 404);
}

AwsError bad_request(const char* code, const char* message) { return AwsError(code, message, 400); }

// The upload `id` of `key` in the bucket, or "NoSuchUpload".
const UploadPtr& find_upload(const Bucket& bucket, const std::string& key, const std::string& id) {
    // An upload id that exists under another key is answered like a missing one. The returned
    // reference points to an entry held by `bucket`, so a caller that outlives its bucket snapshot
    // must copy the pointer.
    const UploadPtr* found = bucket.uploads.find(id);
    if (!found || (*found)->key != key) throw no_such_upload();
    return *found;
}

// The gate of one part number of one upload: uploads of the same part are serialised, different
// parts proceed in parallel.
std::string part_gate_name(const std::string& upload_id, std::uint16_t number) {
    // The length is given because the literal starts with a zero byte: without it the string would
    // end there and be empty. The zero byte before the number keeps the upload id and the number
    // apart.
    std::string name("\0part\0", 6);
    name += upload_id;
    name += '\0';
    name += std::to_string(number);
    return name;
}

// Multipart uploads offer the store's own sealing only.
void refuse_other_encryption(const Bucket& bucket, const Headers& headers) {
    const AwsError refused("NotImplemented", "SSE-C/KMS multipart variants unavailable", 501);
    for (const auto& [name, value] : headers) {
        if (name.starts_with("x-amz-server-side-encryption-customer-")) throw refused;
        if (name == "x-amz-server-side-encryption" && value != "AES256") throw refused;
        if (name == "x-amz-server-side-encryption-aws-kms-key-id") throw refused;
    }
    const auto setting = bucket.settings.find("encryption");
    // A plain text search of the stored document, so "aws:kms" and longer names that start with it
    // are both refused.
    if (setting != bucket.settings.end() && setting->second.find("aws:kms") != std::string::npos) {
        throw refused;
    }
}

// A part ETag as clients name it, with or without its double quotes (s3cmd sends them bare).
std::string_view unquoted_etag(std::string_view etag) {
    while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
    while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
    return etag;
}

// The 16 bytes of a part ETag: 32 hexadecimal digits once the double quotes are trimmed.
std::string etag_digest(std::string_view etag) {
    etag = unquoted_etag(etag);
    const auto invalid = [] { return bad_request("InvalidPart", "Invalid part ETag"); };
    if (etag.size() != 32) throw invalid();
    std::string bytes(16, '\0');
    // Two digits make one byte, the even position supplying the high half. For "d4" the first step
    // stores 0xd0 and the second ORs in 4 to give 0xd4.
    for (std::size_t i = 0; i < 32; ++i) {
        const int value = models::hex_digit_value(etag[i]);
        if (value < 0) throw invalid();
        bytes[i / 2] = static_cast<char>((i % 2 == 0) ? value << 4 : bytes[i / 2] | value);
    }
    return bytes;
}

std::string md5_hex(std::string_view bytes) {
    return models::hex::encode(models::digest::of(models::digest::Algorithm::md5, bytes));
}

// The checks of one completion against the upload, in their order, before any blob is written.
struct Checked {
    // In the order of the parts, which is the order in which they are handed to `compose`.
    std::vector<std::string> blobs;
    std::string digests;    // the parts' MD5 digests, concatenated
    std::uint64_t total = 0;
};

// Checks the shape of the list first, then each part against the upload, and gathers what the
// completion needs on the way. It writes nothing, so a refusal here leaves the upload as it was.
Checked check_parts(const MultipartUpload& upload, const multipart::Completion& completion,
                    const multipart::Negotiated& negotiated) {
    const auto& parts = completion.parts;
    if (parts.empty() || parts.size() > kMaxCompletedParts) {
        throw bad_request("InvalidPart", "Missing or excessive parts");
    }
    // Strictly ascending, so a repeated number is refused too. Gaps are allowed at this point: 1,
    // 3, 7 passes.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].number <= parts[i - 1].number) {
            throw bad_request("InvalidPartOrder", "Parts must be in ascending order");
        }
    }
    const bool checksummed = !negotiated.algorithm.empty();
    if (checksummed) {
        // With checksums the numbers must run 1, 2, 3 and so on without a gap; the list 1, 3
        // passes the check above but fails here at the second part.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (static_cast<std::size_t>(parts[i].number) != i + 1) {
                throw bad_request("InvalidPartOrder", "Checksummed parts must be consecutive");
            }
        }
    }
    const std::string header =
        checksummed ? multipart::checksum_header(negotiated.algorithm) : std::string();
    Checked checked;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& named = parts[i];
        const ObjectPtr* part = upload.parts.find(named.number);
        if (!part || unquoted_etag((*part)->etag) != unquoted_etag(named.etag)) {
            throw bad_request("InvalidPart", "Part or ETag does not match");
        }
        const auto given = completion.part_checksums.find(named.number);
        // An entry with no checksums in it counts as none given; only an actual value is refused
        // when nothing was negotiated.
        if (!checksummed) {
            if (given != completion.part_checksums.end() && !given->second.empty()) {
                throw bad_request("InvalidRequest", "Checksum was not negotiated");
            }
        } else {
            // Every part must be named with exactly one checksum, under the negotiated header, and
            // its text must equal the value stored by `upload_part`. Leaving it out is refused in
            // the same way as a wrong value.
            const auto stored = (*part)->headers.find(header);
            if (given == completion.part_checksums.end() || given->second.size() != 1 ||
                given->second.begin()->first != header || stored == (*part)->headers.end() ||
                given->second.begin()->second != stored->second) {
                throw bad_request("InvalidPart", "Part checksum does not match");
            }
        }
        // The last part is exempt, so an upload of a single part may have any size down to zero.
        if (i + 1 < parts.size() && (*part)->size < kMinPartSize) {
            throw bad_request("EntityTooSmall", "Nonfinal parts must be at least 5 MiB");
        }
        // The ETag has just matched the stored one, so these are the digest bytes of the stored
        // part. They are appended in binary form, 16 bytes a part, not as hexadecimal text.
        checked.digests += etag_digest(named.etag);
        // Compares against the room left instead of adding first, since an unsigned sum would wrap
        // round and could slip under the 5 TiB limit.
        if ((*part)->size > std::numeric_limits<std::uint64_t>::max() - checked.total) {
            throw bad_request("EntityTooLarge", "Object too large");
        }
        checked.total += (*part)->size;
        if (checked.total > kMaxUploadSize) {
            throw bad_request("EntityTooLarge", "Object exceeds 5 TiB");
        }
        checked.blobs.push_back((*part)->blob);
    }
    return checked;
}

}  // namespace

// Everything that can refuse the request runs before the record is built, so a refused upload
// leaves no trace in the bucket. The negotiation is checked here once; part writes and the
// completion read it from the stored headers without checking the pair again.
UploadPtr multipart::Uploads::initiate_upload(std::string_view bucket_name, const std::string& key,
                                              Headers headers, std::vector<Tag> tags) {
    {
        const BucketPtr bucket = state_.bucket(bucket_name);
        refuse_other_encryption(*bucket, headers);
        state_.access_control().normalize_acl_headers(*bucket, headers);
    }
    objects::validate_key_tags(key.size(), tags);
    state_.objects().validate_protection_upload(bucket_name, headers);
    state_.objects().prepare_archive_upload(bucket_name, headers);
    multipart::validate_negotiation(headers);
    objects::require_utf8(key, headers);

    MultipartUpload record;
    record.id = ids::RandomIds().uuid();
    record.key = key;
    record.initiated = state_.clock().now();
    record.headers = std::move(headers);
    record.tags = std::move(tags);
    // Sealed before the commit, so the caller gets the very record that the bucket holds.
    UploadPtr sealed = models::s3::seal(std::move(record));
    update_bucket(changes_, bucket_name,
                  [&](Bucket& working) { working.uploads.insert_or_assign(sealed->id, sealed); });
    return sealed;
}

// Reads one snapshot without taking a gate. The pointer is returned by value and keeps the upload
// alive after the snapshot is released.
UploadPtr multipart::Uploads::upload(std::string_view bucket_name, const std::string& key,
                                     const std::string& upload_id) const {
    const BucketPtr record = state_.bucket(bucket_name);
    return find_upload(*record, key, upload_id);
}

// The blob is written before the bucket's gate is taken, so a long write does not hold up other
// changes to the bucket. The part gate, held to the end, keeps two writes of the same number from
// overlapping. The order is always part gate first, then bucket gate.
ObjectPtr multipart::Uploads::upload_part(std::string_view bucket_name, const std::string& key,
                                          const std::string& upload_id, std::uint16_t number,
                                          std::string_view body) {
    if (body.size() > kMaxPartSize) throw bad_request("EntityTooLarge", "Part exceeds 5 GiB");
    if (number < 1 || number > 10000) throw bad_request("InvalidArgument", "Invalid part number");
    const auto part_gate = changes_.key_gate(bucket_name, part_gate_name(upload_id, number));
    std::lock_guard part_lock(*part_gate);

    Headers headers;
    {
        // Looking the upload up now also refuses an unknown one before any blob is written. The
        // checksum is computed from the body received and kept as a header of the part, where
        // `check_parts` later finds it.
        const auto negotiated = multipart::negotiated(upload(bucket_name, key, upload_id)->headers);
        if (!negotiated.algorithm.empty()) {
            headers.emplace(multipart::checksum_header(negotiated.algorithm),
                            multipart::checksum_bytes(negotiated.algorithm, body));
        }
    }
    models::s3::Object part = state_.objects().make_object(body, std::move(headers), {});
    // From here on a failure discards the reservation and its blob (its destructor).
    Reservation reservation = changes_.reserve_blob(part.blob, body.size());
    guarded_step("S3 part write", [&] { state_.blob_store().put(part.blob, body); });

    const auto bucket_gate = changes_.gate(bucket_name);
    std::lock_guard bucket_lock(*bucket_gate);
    // The upload is looked up again because it may have been aborted or completed while the blob
    // was being written. In that case `find_upload` throws and the reservation discards the blob.
    const BucketPtr read = state_.bucket(bucket_name);
    MultipartUpload changed = *find_upload(*read, key, upload_id);
    ObjectPtr stored = models::s3::seal(std::move(part));
    // Sending a part number again replaces the earlier part. The change is made on copies, so
    // whoever holds the old snapshot still sees the old upload.
    changed.parts.insert_or_assign(number, stored);
    Bucket working = *read;
    working.uploads.insert_or_assign(upload_id, models::s3::seal(std::move(changed)));
    changes_.commit_reserved(read, working, std::move(reservation));
    return stored;
}

void multipart::Uploads::abort_upload(std::string_view bucket_name, const std::string& key,
                                      const std::string& upload_id) {
    const auto bucket_gate = changes_.gate(bucket_name);
    std::lock_guard bucket_lock(*bucket_gate);
    const BucketPtr read = state_.bucket(bucket_name);
    // Called only for its exception: aborting an unknown upload, or the same one twice, answers
    // "NoSuchUpload".
    find_upload(*read, key, upload_id);
    Bucket working = *read;
    working.uploads.erase(upload_id);
    changes_.commit(read.get(), &working);
    // Comes after the commit on purpose: if the blobs went first and the commit then failed, the
    // upload would remain with parts that have no bytes.
    changes_.purge_removed(*read, working);
}

// Holds the bucket's gate from the first check to the commit, composition and checksum included,
// so no part can be replaced and no abort can slip in between. Conditions, parts and checksum
// names are checked before the new blob is reserved; the object's checksum value can only be
// compared once the blob has been composed.
ObjectPtr multipart::Uploads::complete_upload_checked(std::string_view bucket_name,
                                                      const std::string& key,
                                                      const std::string& upload_id,
                                                      const multipart::Completion& completion) {
    const auto bucket_gate = changes_.gate(bucket_name);
    std::lock_guard bucket_lock(*bucket_gate);
    const BucketPtr read = state_.bucket(bucket_name);
    const UploadPtr upload = find_upload(*read, key, upload_id);
    // The protection rules are applied again, against the bucket's present settings and time,
    // since both may have moved on since the upload was created.
    protection::validate_upload(*read, upload->headers, state_.clock().now());
    objects::check_write_conditions(read->objects.find(key), completion.if_match,
                                    completion.if_none_match);
    const auto negotiated = multipart::negotiated(upload->headers);
    const Checked checked = check_parts(*upload, completion, negotiated);
    const bool checksummed = !negotiated.algorithm.empty();
    if (!checksummed && !completion.object_checksums.empty()) {
        throw bad_request("InvalidRequest", "Checksum was not negotiated");
    }
    const std::string header =
        checksummed ? multipart::checksum_header(negotiated.algorithm) : std::string();
    // Without a negotiation the map is already known to be empty here, so the empty `header` is
    // never compared with anything.
    for (const auto& [name, value] : completion.object_checksums) {
        if (name != header) {
            throw bad_request("InvalidRequest",
                              "Completion checksum does not match negotiated algorithm");
        }
    }

    const std::string count = std::to_string(completion.parts.size());
    models::s3::Object record;
    record.blob = state_.ids().uuid();
    // The MD5 of the parts' binary digests, not of the object's bytes, followed by the number of
    // parts: an upload of three parts ends in "-3" inside the quotes.
    record.etag = "\"" + md5_hex(checked.digests) + "-" + count + "\"";
    record.size = checked.total;
    record.modified = state_.clock().now();
    for (const auto& [name, value] : upload->headers) {
        // The upload's stored ACL is the object's; the other internal headers stay behind.
        if (!name.starts_with("x-quoravin-") || name == acl::object_acl_header) {
            record.headers.emplace(name, value);
        }
    }
    acl::validate_object(*read, state_.account(), record,
                         state_.access_control().account_public_flag("BlockPublicAcls"));
    if (state_.blob_store().encrypted()) {
        record.headers.insert_or_assign("x-amz-server-side-encryption", "AES256");
    }
    record.tags = upload->tags;

    // From here on a failure discards the reservation and the composed blob (its destructor).
    Reservation reservation = changes_.reserve_blob(record.blob, record.size);
    guarded_step("S3 part composition",
                 [&] { state_.blob_store().compose(record.blob, checked.blobs); });
    if (checksummed) {
        std::string value;
        // A full checksum has to read the composed blob back, whereas a composite one needs only
        // the parts' stored checksums. Those are decoded to raw bytes, joined and hashed again:
        // three CRC32 parts give 12 bytes, whose CRC32 is written in base64 with "-3" after it.
        if (negotiated.type == "FULL_OBJECT") {
            value = full_checksum(negotiated.algorithm, record.blob, record.size);
        } else {
            std::string raw;
            for (const auto& named : completion.parts) {
                // `check_parts` has found every named part and its checksum header in this same
                // upload, so neither lookup can miss.
                const ObjectPtr& part = *upload->parts.find(named.number);
                const auto decoded = models::base64::decode(part->headers.at(header));
                if (!decoded) throw AwsError::internal("Invalid persisted part checksum");
                raw += *decoded;
            }
            value = multipart::checksum_bytes(negotiated.algorithm, raw) + "-" + count;
        }
        // The client's checksum is optional. For a composite one the comparison includes the
        // "-count" suffix. A mismatch throws before anything is published, so the upload stays and
        // can be completed again.
        const auto given = completion.object_checksums.find(header);
        if (given != completion.object_checksums.end() && given->second != value) {
            throw bad_request("BadDigest", "Object checksum does not match");
        }
        record.headers.insert_or_assign(header, value);
        record.headers.insert_or_assign("x-amz-checksum-type", negotiated.type);
    }

    // Removing the upload and publishing the object both happen on this copy, and only the commit
    // below makes them visible, together.
    Bucket working = *read;
    working.uploads.erase(upload_id);
    const ObjectPtr stored = guarded_step("S3 object publication", [&] {
        return protection::publish_with_retention(working, key, std::move(record), state_.ids());
    });
    changes_.commit_reserved(read, working, std::move(reservation));
    return stored;
}

// Carries the CRC from one range to the next, so at most 1 MiB is held at a time and the result
// equals a CRC over the whole blob. Any algorithm but "CRC32" is computed as CRC64NVME; SHA256
// does not get here because the negotiation refuses it with "FULL_OBJECT".
std::string multipart::Uploads::full_checksum(std::string_view algorithm, std::string_view blob,
                                              std::uint64_t size) {
    const bool crc32 = algorithm == "CRC32";
    uLong crc32_value = crc32_z(0, nullptr, 0);
    std::uint64_t crc64_value = 0;
    for (std::uint64_t start = 0; start < size; start += kChecksumRange) {
        // The end is exclusive and the last range is cut to the size: 2621440 bytes are read as 0
        // to 1048576, 1048576 to 2097152 and 2097152 to 2621440. A size of zero reads nothing and
        // yields the CRC of empty input.
        const std::uint64_t end = std::min(size, start + kChecksumRange);
        const std::string bytes = state_.blob_store().get_range(blob, start, end);
        if (crc32) {
            crc32_value =
                crc32_z(crc32_value, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
        } else {
            crc64_value = checksum::crc64nvme(bytes, crc64_value);
        }
    }
    return crc32 ? checksum::crc_text(crc32_value, 4) : checksum::crc_text(crc64_value, 8);
}

}  // namespace quoravin::services::s3
