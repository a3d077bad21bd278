/*
 * Drives the multipart component through a whole S3 service over in-memory fakes, using the bucket
 * "bkt" of the fixture's base. A test opens an upload with create, writes parts with upload_part,
 * and lets naming read the stored record back to build the completion it then submits. Refusals
 * are compared as one text of code, status and message, which outcome yields, or "passed" when the
 * call returns. Blob counts and comparisons of whole records show what a call stored, purged or
 * left alone.
 */
#include "services/s3/multipart/uploads.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/multipart/negotiation.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;
using multipart::Completion;
using testing::MemoryCatalog;
using testing::TestObjects;

// Five of these, 5242880 bytes, is the least size of a part that is not the last one named, so
// bodies of 5 * kMiB sit exactly on the accepted limit.
constexpr std::size_t kMiB = 1048576;

using testing::outcome;

// The base supplies s3, store, catalog, clock and blobs(). The helpers add only what the tests
// repeat: opening an upload and writing the completion for it.
struct Uploads : testing::SealedBucket, ::testing::Test {
    std::string create(const std::string& key, const std::string& algorithm = "",
                       const std::string& type = "") {
        Headers headers{{"content-type", "text/plain"}};
        // The negotiation travels as internal entries among the upload's headers. An empty
        // argument leaves its entry out altogether, so a bare create(key) opens an upload without
        // a negotiated checksum.
        if (!algorithm.empty()) headers[std::string(multipart::algorithm_entry)] = algorithm;
        if (!type.empty()) headers[std::string(multipart::type_entry)] = type;
        return s3->uploads().initiate_upload("bkt", key, std::move(headers), {{"t", "v"}})->id;
    }
    // The completion naming `numbers` with the ETags (and, when `with_checksums`, the stored
    // checksums) of the upload's parts.
    Completion naming(const std::string& key, const std::string& id,
                      const std::vector<std::uint16_t>& numbers, bool with_checksums) {
        // Throws when the upload is gone, so this helper works only while the upload is still
        // open.
        const auto upload = s3->uploads().upload("bkt", key, id);
        Completion completion;
        for (const auto number : numbers) {
            const auto* part = upload->parts.find(number);
            // A number that was never uploaded still gets an entry, with the made-up ETag "x" in
            // quotes, so a test can name a missing part without building the completion by hand.
            completion.parts.push_back({number, part ? (*part)->etag : "\"x\""});
            if (with_checksums && part) {
                for (const auto& [name, value] : (*part)->headers) {
                    // A part's other headers are skipped, and the map gets an entry for a number
                    // only when a checksum header is found. With no match the completion carries
                    // no checksums for that part.
                    if (name.starts_with("x-amz-checksum-"))
                        completion.part_checksums[number][name] = value;
                }
            }
        }
        return completion;
    }
};

// Turns a quoted hexadecimal ETag back into raw bytes. The loop starts after the opening quote and
// stops before the closing one: for 34 characters, i runs 1, 3, ... 31 and gives 16 bytes. It
// suits the ETag of a single part, not a composite one with its "-2" ending.
std::string digest_of(const std::string& etag) {
    std::string raw;
    for (std::size_t i = 1; i + 1 < etag.size(); i += 2)
        raw += static_cast<char>(std::stoi(etag.substr(i, 2), nullptr, 16));
    return raw;
}

TEST_F(Uploads, CompositeEtagAndChecksumFromTheParts) {
    // The first part is exactly at the limit and the second has 4 bytes, which is allowed because
    // it is last. The object must therefore come to 5242884 bytes.
    const std::string first(5 * kMiB, 'a'), second = "tail";
    const auto id = create("k", "CRC32");
    const auto one = s3->uploads().upload_part("bkt", "k", id, 1, first);
    const auto two = s3->uploads().upload_part("bkt", "k", id, 2, second);
    // The test sends no checksum of its own, so this value shows that the service computes the
    // negotiated one while it stores the part.
    EXPECT_EQ(one->headers.at("x-amz-checksum-crc32"), multipart::checksum_bytes("CRC32", first));

    const auto stored =
        s3->uploads().complete_upload_checked("bkt", "k", id, naming("k", id, {1, 2}, true));
    // The composite ETag is the digest of the parts' raw digests joined in part order, not of the
    // body. Taking 33 characters keeps the opening quote and the 32 digits and drops the closing
    // quote, so that the part count and a new quote can follow.
    const std::string expected_etag =
        checksum::etag(digest_of(one->etag) + digest_of(two->etag)).substr(0, 33) + "-2\"";
    EXPECT_EQ(stored->etag, expected_etag);
    EXPECT_EQ(stored->size, first.size() + second.size());
    // The composite checksum is built the same way: each CRC-32 is decoded to its 4 raw bytes, and
    // the checksum is taken over those 8 bytes. Joining the base64 texts instead would give
    // another value.
    const std::string raw = *models::base64::decode(one->headers.at("x-amz-checksum-crc32")) +
                            *models::base64::decode(two->headers.at("x-amz-checksum-crc32"));
    EXPECT_EQ(stored->headers.at("x-amz-checksum-crc32"),
              multipart::checksum_bytes("CRC32", raw) + "-2");
    EXPECT_EQ(stored->headers.at("x-amz-checksum-type"), "COMPOSITE");
    EXPECT_EQ(stored->headers.at("content-type"), "text/plain");
    EXPECT_EQ(stored->tags, (std::vector<Tag>{{"t", "v"}}));
    // Of the upload's internal headers only its stored ACL goes with the object.
    for (const auto& [name, value] : stored->headers) {
        EXPECT_TRUE(!name.starts_with("x-quoravin-") || name == acl::object_acl_header) << name;
    }
    // No ACL was asked for at creation, so the object must carry the private one of the account.
    EXPECT_EQ(stored->headers.at(std::string(acl::object_acl_header)),
              acl::private_acl(acl::canonical_id(s3->account())).bytes());
    EXPECT_EQ(store->get(stored->blob), first + second);
    // The part blobs went with the upload; only the composed body stays.
    EXPECT_EQ(blobs(), 1u);
    EXPECT_EQ(outcome([&] { s3->uploads().upload("bkt", "k", id); }),
              "NoSuchUpload 404 The specified multipart upload does not exist");
}

TEST_F(Uploads, FullObjectChecksumOverTheComposedBody) {
    // The uneven sizes matter because the body is read back in 1 MiB ranges. It is 6 MiB and 4
    // bytes long, so the last range holds only 4 bytes, and the border between the parts falls 3
    // bytes into the sixth range.
    const std::string first(5 * kMiB + 3, 'x'), second(kMiB + 1, 'y');
    // The two names take the two branches of full_checksum. Both rounds use the key "f", so the
    // second completion publishes over the first object.
    for (const std::string algorithm : {"CRC64NVME", "CRC32"}) {
        const auto id = create("f", algorithm, "FULL_OBJECT");
        s3->uploads().upload_part("bkt", "f", id, 1, first);
        s3->uploads().upload_part("bkt", "f", id, 2, second);
        const auto stored =
            s3->uploads().complete_upload_checked("bkt", "f", id, naming("f", id, {1, 2}, true));
        const std::string header = multipart::checksum_header(algorithm);
        // The expected value covers the joined bodies directly and has no "-2" ending, unlike a
        // composite checksum.
        EXPECT_EQ(stored->headers.at(header), multipart::checksum_bytes(algorithm, first + second))
            << algorithm;
        EXPECT_EQ(stored->headers.at("x-amz-checksum-type"), "FULL_OBJECT");
    }
}

TEST_F(Uploads, CompletionChecksInOrderLeaveTheUploadAsItWas) {
    const std::string big(5 * kMiB, 'b');
    const auto plain = create("p");
    // Part 1 is under the limit and part 2 is on it, so {2, 3} is a valid list while {1, 2} fails
    // for size alone.
    s3->uploads().upload_part("bkt", "p", plain, 1, "small");
    s3->uploads().upload_part("bkt", "p", plain, 2, big);
    s3->uploads().upload_part("bkt", "p", plain, 3, "end");
    // Number 2 is left out on purpose: {1, 3} breaks nothing but the rule on consecutive
    // checksummed parts, and {1} alone is a valid list.
    const auto summed = create("s", "SHA256");
    s3->uploads().upload_part("bkt", "s", summed, 1, big);
    s3->uploads().upload_part("bkt", "s", summed, 3, "end");
    // Gives both preconditions an object to be tested against: If-None-Match * fails because the
    // key exists, and If-Match fails because the ETag differs.
    s3->objects().put_object("bkt", "p", "existing", {}, {});

    const auto plain_parts = [&](std::vector<std::uint16_t> numbers) {
        return naming("p", plain, numbers, false);
    };
    // Takes the completion by value, so each row changes its own copy and starts from an otherwise
    // valid request.
    const auto with = [](Completion completion, const std::function<void(Completion&)>& change) {
        change(completion);
        return completion;
    };
    // A row holds the label, the upload, the completion and the expected outcome. Some rows break
    // two rules to pin down the order of the checks: {3, 2} is descending and also puts the 3-byte
    // part 3 before the end, yet the order error must win over the size error. The completions are
    // built before the first call, which works because no refusal may change the uploads they were
    // read from.
    const std::vector<std::tuple<std::string, std::string, Completion, std::string>> cases = {
        {"If-None-Match * on an existing key", plain,
         with(plain_parts({2, 3}), [](Completion& c) { c.if_none_match = "*"; }),
         "PreconditionFailed 412 At least one precondition failed"},
        {"If-Match of another ETag", plain,
         with(plain_parts({2, 3}), [](Completion& c) { c.if_match = "\"other\""; }),
         "PreconditionFailed 412 At least one precondition failed"},
        {"no parts", plain, plain_parts({}), "InvalidPart 400 Missing or excessive parts"},
        {"descending", plain, plain_parts({3, 2}),
         "InvalidPartOrder 400 Parts must be in ascending order"},
        {"repeated", plain, plain_parts({2, 2}),
         "InvalidPartOrder 400 Parts must be in ascending order"},
        {"missing part", plain, plain_parts({2, 4}), "InvalidPart 400 Part or ETag does not match"},
        // A part's ETag is matched with or without its quotes (s3cmd names it bare).
        {"another ETag without quotes", plain,
         with(plain_parts({2}), [](Completion& c) { c.parts[0].etag = std::string(32, 'f'); }),
         "InvalidPart 400 Part or ETag does not match"},
        {"checksum not negotiated", plain,
         with(plain_parts({2, 3}),
              [](Completion& c) { c.part_checksums[2]["x-amz-checksum-crc32"] = "AAAAAA=="; }),
         "InvalidRequest 400 Checksum was not negotiated"},
        {"small non-final part", plain, plain_parts({1, 2}),
         "EntityTooSmall 400 Nonfinal parts must be at least 5 MiB"},
        {"object checksum not negotiated", plain,
         with(plain_parts({2, 3}),
              [](Completion& c) { c.object_checksums["x-amz-checksum-crc32"] = "AAAAAA=="; }),
         "InvalidRequest 400 Checksum was not negotiated"},
        {"gap with a checksum", summed, naming("s", summed, {1, 3}, true),
         "InvalidPartOrder 400 Checksummed parts must be consecutive"},
        {"part checksum missing", summed,
         with(naming("s", summed, {1}, true), [](Completion& c) { c.part_checksums.clear(); }),
         "InvalidPart 400 Part checksum does not match"},
        {"part checksum of another algorithm", summed,
         with(naming("s", summed, {1}, false),
              [](Completion& c) { c.part_checksums[1]["x-amz-checksum-crc32"] = "AAAAAA=="; }),
         "InvalidPart 400 Part checksum does not match"},
        {"object checksum of another algorithm", summed,
         with(naming("s", summed, {1}, true),
              [](Completion& c) { c.object_checksums["x-amz-checksum-crc32"] = "AAAAAA=="; }),
         "InvalidRequest 400 Completion checksum does not match negotiated algorithm"},
        {"object checksum differs", summed,
         with(naming("s", summed, {1}, true),
              [](Completion& c) { c.object_checksums["x-amz-checksum-sha256"] = "AAAA"; }),
         "BadDigest 400 Object checksum does not match"},
    };
    // Counts the part blobs and the existing object's body. A composed body left behind by a
    // refusal would raise the number, and a purged part would lower it.
    const std::size_t before = blobs();
    for (const auto& [label, id, completion, expected] : cases) {
        const std::string key = id == plain ? "p" : "s";
        const auto upload = s3->uploads().upload("bkt", key, id);
        EXPECT_EQ(
            outcome([&] { s3->uploads().complete_upload_checked("bkt", key, id, completion); }),
            expected)
            << label;
        // Compares the records by value, so a change to the parts, headers or tags fails here even
        // if the blob count stays the same.
        EXPECT_EQ(*s3->uploads().upload("bkt", key, id), *upload) << label;
        EXPECT_EQ(blobs(), before) << label;
    }
    // A gap without a negotiated checksum is fine, and the corrected request completes, its
    // ETags named without their quotes.
    EXPECT_EQ(outcome([&] {
                  // Runs on the upload that was refused many times above, which proves that it is
                  // still usable.
                  s3->uploads().complete_upload_checked(
                      "bkt", "p", plain, with(plain_parts({2, 3}), [](Completion& c) {
                          // A part's ETag is 34 characters long, so 32 from index 1 are the digits
                          // without their quotes.
                          for (auto& part : c.parts) part.etag = part.etag.substr(1, 32);
                      }));
              }),
              "passed");
}

TEST_F(Uploads, PartsReplaceAndAbortPurges) {
    const auto id = create("r");
    // Part numbers run from 1 to 10000. The values just outside are refused here, and 10000 itself
    // is accepted below.
    EXPECT_EQ(outcome([&] { s3->uploads().upload_part("bkt", "r", id, 0, "x"); }),
              "InvalidArgument 400 Invalid part number");
    EXPECT_EQ(outcome([&] { s3->uploads().upload_part("bkt", "r", id, 10001, "x"); }),
              "InvalidArgument 400 Invalid part number");
    // The id exists but belongs to "r". An upload is found only by its id and key together.
    EXPECT_EQ(outcome([&] { s3->uploads().upload_part("bkt", "other", id, 1, "x"); }),
              "NoSuchUpload 404 The specified multipart upload does not exist");
    s3->uploads().upload_part("bkt", "r", id, 10000, "last");
    const auto first = s3->uploads().upload_part("bkt", "r", id, 3, "first");
    const auto second = s3->uploads().upload_part("bkt", "r", id, 3, "second");
    // Three writes went to two part numbers, so two blobs remain: the second write of part 3
    // replaced the first and purged its body.
    EXPECT_EQ(blobs(), 2u);
    const auto keys = store->inner().keys();
    // The old record is still held through first, so its blob name can be looked for after the
    // replacement.
    EXPECT_EQ(std::find(keys.begin(), keys.end(), first->blob), keys.end());
    EXPECT_EQ(outcome([&] {
                  // Names part 3 alone although part 10000 is stored too, so a completion need not
                  // use every part. Its 6 bytes are enough because it is the last one named.
                  s3->uploads().complete_upload_checked("bkt", "r", id,
                                                        naming("r", id, {3}, false));
              }),
              "passed");
    EXPECT_EQ(store->get(s3->objects().metadata("bkt", "r", std::nullopt)->blob), "second");

    const auto aborted = create("a");
    s3->uploads().upload_part("bkt", "a", aborted, 1, "one");
    s3->uploads().upload_part("bkt", "a", aborted, 2, "two");
    // Taken after the completion above, so the difference of 2 comes from the aborted upload's
    // parts only.
    const std::size_t before = blobs();
    s3->uploads().abort_upload("bkt", "a", aborted);
    EXPECT_EQ(blobs(), before - 2);
    EXPECT_EQ(outcome([&] { s3->uploads().upload_part("bkt", "a", aborted, 1, "x"); }),
              "NoSuchUpload 404 The specified multipart upload does not exist");
    EXPECT_EQ(outcome([&] {
                  // Built by hand because naming would itself throw NoSuchUpload on the aborted
                  // upload, and the test would pass without reaching complete_upload_checked.
                  Completion completion;
                  completion.parts.push_back({1, "\"x\""});
                  s3->uploads().complete_upload_checked("bkt", "a", aborted, completion);
              }),
              "NoSuchUpload 404 The specified multipart upload does not exist");
    // Neither refused call may leave a body behind, not even the part write that arrived after the
    // abort.
    EXPECT_EQ(blobs(), before - 2);
}

TEST_F(Uploads, CreationRefusals) {
    const std::vector<std::tuple<std::string, Headers, std::string>> cases = {
        {"SSE-C",
         {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}},
         "NotImplemented 501 SSE-C/KMS multipart variants unavailable"},
        {"SSE-KMS",
         {{"x-amz-server-side-encryption", "aws:kms"}},
         "NotImplemented 501 SSE-C/KMS multipart variants unavailable"},
        {"KMS key",
         {{"x-amz-server-side-encryption-aws-kms-key-id", "k"}},
         "NotImplemented 501 SSE-C/KMS multipart variants unavailable"},
        {"SHA256 with FULL_OBJECT",
         {{"x-quoravin-checksum-algorithm", "SHA256"}, {"x-quoravin-checksum-type", "FULL_OBJECT"}},
         "InvalidRequest 400 Invalid checksum type for algorithm"},
        {"CRC32C",
         {{"x-quoravin-checksum-algorithm", "CRC32C"}},
         "NotImplemented 501 Checksum algorithm is not supported"},
        {"archive state",
         {{"x-quoravin-archive-tier", "ARCHIVE_ACCESS"}},
         "InvalidArgument 400 Archive state is managed by S3"},
    };
    for (const auto& [label, headers, expected] : cases) {
        EXPECT_EQ(outcome([&] { s3->uploads().initiate_upload("bkt", "k", headers, {}); }),
                  expected)
            << label;
    }
    // Set only after the table, so the refusals above come from the request's own headers. The
    // request below asks for AES256 and is still refused, so the bucket's KMS default counts as
    // well.
    s3->state().update("bkt", [](Bucket& bucket) {
        bucket.settings["encryption"] = "<SSEAlgorithm>aws:kms</SSEAlgorithm>";
    });
    EXPECT_EQ(outcome([&] {
                  s3->uploads().initiate_upload("bkt", "k",
                                                {{"x-amz-server-side-encryption", "AES256"}}, {});
              }),
              "NotImplemented 501 SSE-C/KMS multipart variants unavailable");
    // Covers every refusal above at once: none of them may leave an upload record in the bucket.
    EXPECT_TRUE(s3->bucket("bkt")->uploads.empty());
}

TEST_F(Uploads, PartsSurviveAReload) {
    const auto id = create("d", "CRC32");
    s3->uploads().upload_part("bkt", "d", id, 1, std::string(5 * kMiB, 'd'));
    s3->uploads().upload_part("bkt", "d", id, 2, "rest");
    // A second service over the same store and catalog sees only what was persisted, not the
    // memory of the first.
    auto reloaded = S3::persistent(store, catalog, std::make_shared<ids::RandomIds>(), clock);
    EXPECT_EQ(*reloaded->uploads().upload("bkt", "d", id), *s3->uploads().upload("bkt", "d", id));
    // The completion is read from the first service and submitted to the second, so ETags and
    // checksums must agree across the reload.
    const auto stored =
        reloaded->uploads().complete_upload_checked("bkt", "d", id, naming("d", id, {1, 2}, true));
    EXPECT_EQ(store->get(stored->blob), std::string(5 * kMiB, 'd') + "rest");
}

}  // namespace
}  // namespace quoravin::services::s3
