/*
 * Tests object writes and deletions in layers, from pure rule checks through the streamed-body
 * checker to whole writes against an in-memory service and commits shared by concurrent writers.
 * Results are compared as text: outcome gives "passed" or the error's code, status and message.
 * Service tests go through Writes, whose put streams a body into bucket "bkt", and then look at
 * what remains: blobs, reservations, records and version lists. The concurrent tests install
 * HeldSave, which blocks the first catalog save so that later writers queue behind it; set-up
 * writes therefore have to come before it is constructed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "models/base64.hpp"
#include "models/caller.hpp"
#include "models/hex.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3 {
namespace {

using clients::objects::ViewReader;
using models::error::AwsError;
using models::s3::Object;
using testing::MemoryCatalog;
using testing::TestObjects;

using testing::outcome;

// Expected outcomes shared by several tables. Each holds the code, the HTTP status and the
// message, so a change in any of the three fails every row that uses it.
const std::string kTag = "InvalidTag 400 Invalid or duplicate tag";
const std::string kPrecondition = "PreconditionFailed 412 At least one precondition failed";
const std::string kLength = "IncompleteBody 400 Incorrect stream length";

// The keys k0, k1 and so on are distinct, so eleven tags are refused for their number and not for
// a repeated key.
std::vector<Tag> tags_of(std::size_t count) {
    std::vector<Tag> tags;
    for (std::size_t i = 0; i < count; ++i) tags.push_back({"k" + std::to_string(i), "v"});
    return tags;
}

// The count is in pieces, not bytes: a piece of one 2-byte character repeated 128 times gives 128
// characters in 256 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Most limits are tried at the last allowed value and at the next one. The key is measured in
// bytes, tag keys and values in characters: 256 times "€" is 768 bytes and still passes, while 257
// characters fail.
TEST(ObjectRules, KeyAndTagLimits) {
    const std::vector<std::tuple<std::string, std::size_t, std::vector<Tag>, std::string>> cases = {
        {"1024-byte key", 1024, {}, "passed"},
        {"1025-byte key", 1025, {}, "KeyTooLongError 400 Key is too long"},
        {"ten tags", 1, tags_of(10), "passed"},
        {"eleven tags", 1, tags_of(11), kTag},
        {"128-character key of 2-byte characters", 1, {{repeat("é", 128), "v"}}, "passed"},
        {"129-character key", 1, {{repeat("é", 129), "v"}}, kTag},
        {"256-character value", 1, {{"k", repeat("€", 256)}}, "passed"},
        {"257-character value", 1, {{"k", repeat("€", 257)}}, kTag},
        {"empty value", 1, {{"k", ""}}, "passed"},
        {"empty key", 1, {{"", "v"}}, kTag},
        {"repeated key", 1, {{"k", "1"}, {"j", "2"}, {"k", "3"}}, kTag},
        {"value not UTF-8", 1, {{"k", "\xc3"}}, kTag},
    };
    // Tag rows use a key length of 1 so that the key limit cannot decide them. The lone byte 0xC3
    // starts a two-byte UTF-8 sequence that never ends, which makes that value malformed.
    for (const auto& [label, key_bytes, tags, expected] : cases) {
        EXPECT_EQ(outcome([&] { objects::validate_key_tags(key_bytes, tags); }), expected) << label;
    }
}

TEST(ObjectRules, WriteAndVersionConditions) {
    Object plain;
    plain.etag = "\"abc\"";
    // Sealed before the id is set, so the two records share an ETag and differ only in version_id.
    const ObjectPtr unversioned = models::s3::seal(plain);
    plain.version_id = "v1";
    const ObjectPtr versioned = models::s3::seal(plain);
    using Text = std::optional<std::string>;
    // The record is passed as a pointer, and nullptr stands for a key with no current object.
    // ETags are compared with their quotes, so abc does not match "abc" in quotes. When both
    // conditions are given, one failing is enough to refuse: in the last row If-Match holds and
    // If-None-Match does not.
    const std::vector<std::tuple<std::string, const ObjectPtr*, Text, Text, std::string>> writes = {
        {"If-None-Match * on a missing key", nullptr, {}, "*", "passed"},
        {"If-None-Match * on an existing key", &unversioned, {}, "*", kPrecondition},
        {"If-None-Match of another ETag", &unversioned, {}, "\"x\"", "passed"},
        {"If-None-Match of the ETag", &unversioned, {}, "\"abc\"", kPrecondition},
        {"If-Match * on a missing key", nullptr, "*", {}, kPrecondition},
        {"If-Match * on an existing key", &unversioned, "*", {}, "passed"},
        {"If-Match of the ETag without quotes", &unversioned, "abc", {}, kPrecondition},
        {"If-Match of the ETag", &unversioned, "\"abc\"", {}, "passed"},
        {"both, If-None-Match failing", &unversioned, "\"abc\"", "*", kPrecondition},
    };
    for (const auto& [label, current, if_match, if_none_match, expected] : writes) {
        EXPECT_EQ(
            outcome([&] { objects::check_write_conditions(current, if_match, if_none_match); }),
            expected)
            << label;
    }
    const std::string changed = "PreconditionFailed 412 Current object version changed";
    // A condition has three forms. any() accepts whatever is there, of("v1") needs a current
    // record with that id, and of({}) needs the absence of an id, which a missing key and an
    // unversioned record both satisfy.
    const std::vector<std::tuple<std::string, const ObjectPtr*, VersionCondition, std::string>>
        versions = {
            {"any", &versioned, VersionCondition::any(), "passed"},
            {"the current id", &versioned, VersionCondition::of("v1"), "passed"},
            {"another id", &versioned, VersionCondition::of("v2"), changed},
            {"an id on a missing key", nullptr, VersionCondition::of("v1"), changed},
            {"no id on a missing key", nullptr, VersionCondition::of({}), "passed"},
            {"no id on an unversioned key", &unversioned, VersionCondition::of({}), "passed"},
            {"no id on a versioned key", &versioned, VersionCondition::of({}), changed},
        };
    for (const auto& [label, current, condition, expected] : versions) {
        EXPECT_EQ(outcome([&] { objects::check_version_condition(current, condition); }), expected)
            << label;
    }
}

// Reads the whole body through a CheckedReader; the slot's error or "passed".
std::string check_body(std::string_view body, std::uint64_t declared,
                       const streaming::Checksums& expected,
                       std::optional<std::string> payload_hash = std::nullopt) {
    ViewReader inner(body);
    auto slot = std::make_shared<streaming::FailureSlot>();
    streaming::CheckedReader reader(inner, expected, slot, declared, std::move(payload_hash));
    // Deliberately tiny, so that even the 11-byte test body needs at least four reads and the
    // length and digests have to be carried across calls.
    char buffer[3];
    try {
        while (reader.read(buffer, sizeof buffer) != 0) {
        }
    } catch (const clients::objects::ReadFailure& failure) {
        // The exception has one fixed text whatever went wrong. The specific error travels through
        // the slot shared with the reader, so the slot has to be emptied here to learn the cause.
        EXPECT_STREQ(failure.what(), "Invalid S3 stream");
        const auto error = slot->take();
        // Throwing the taken error inside outcome renders it in the same form as errors thrown
        // directly, so the tables can hold one kind of string.
        return error ? outcome([&] { throw *error; }) : "no error in the slot";
    }
    // A read of 0 without an exception is not enough for a pass: the reader must also report that
    // it has finished.
    return reader.finished() ? "passed" : "not finished";
}

TEST(CheckedReader, ChecksLengthHashAndChecksumsAtTheEnd) {
    const std::string body = "hello world";
    const auto digests = checksum::compute(body);
    // Written out instead of converted from digests, so the payload hash is checked against a
    // value that the checksum code here did not produce.
    const std::string sha256_hex =
        "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
    // The same digest in capitals. It is refused as a mismatch, because the payload hash is
    // compared as lower-case text and not as a number.
    std::string upper = sha256_hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string signature = "SignatureDoesNotMatch 403 Request payload hash does not match";
    const std::string digest = "BadDigest 400 The checksum did not match";
    // Checksums are given in base64 under their header names, while the payload hash is hex and
    // separate. The wrong Content-MD5 is a genuine digest of the same body by another algorithm.
    // The CRC-64/NVME value that fails for "hello world" passes for the empty body, so the result
    // depends on the bytes read. With two faults at once, the payload hash decides the error.
    const std::vector<std::tuple<std::string, std::string, std::uint64_t, streaming::Checksums,
                                 std::optional<std::string>, std::string>>
        cases = {
            {"declared length", body, 11, {}, {}, "passed"},
            {"one byte more than declared", body, 10, {}, {}, kLength},
            {"one byte fewer than declared", body, 12, {}, {}, kLength},
            {"payload hash", body, 11, {}, sha256_hex, "passed"},
            {"upper-case payload hash", body, 11, {}, upper, signature},
            {"all four checksums",
             body,
             11,
             {{"content-md5", digests.md5},
              {"x-amz-checksum-crc32", digests.crc32},
              {"x-amz-checksum-crc64nvme", digests.crc64nvme},
              {"x-amz-checksum-sha256", digests.sha256}},
             sha256_hex,
             "passed"},
            {"wrong Content-MD5", body, 11, {{"content-md5", digests.sha256}}, {}, digest},
            {"wrong CRC-64/NVME",
             body,
             11,
             {{"x-amz-checksum-crc64nvme", "AAAAAAAAAAA="}},
             {},
             digest},
            {"hash and CRC-32 both wrong: the hash first",
             body,
             11,
             {{"x-amz-checksum-crc32", "AAAAAA=="}},
             std::string(64, '0'),
             signature},
            {"empty body, CRC-64/NVME of eight zero bytes",
             "",
             0,
             {{"x-amz-checksum-crc64nvme", "AAAAAAAAAAA="}},
             {},
             "passed"},
        };
    for (const auto& [label, text, declared, expected, hash, result] : cases) {
        EXPECT_EQ(check_body(text, declared, expected, hash), result) << label;
    }
    // The value "x" is no usable checksum either, yet the answer concerns the algorithm, so an
    // unsupported header name is refused without a body being read.
    EXPECT_EQ(outcome([] {
                  streaming::validate_algorithms({{"x-amz-checksum-crc32c", "x"}});
              }),
              "NotImplemented 501 Checksum algorithm is not supported");
    EXPECT_EQ(outcome([] { streaming::validate_algorithms({}); }), "passed");
}

// Bodies above 1 MiB have their digests computed on threads beside the reading: the same checks
// and the same ETag.
TEST(CheckedReader, LargeBodiesAreCheckedAsSmallOnes) {
    // 3 MiB and 5 bytes, or 3,145,733 in all: well past the threshold for threads, and not a
    // multiple of the buffer sizes used below, so the last read is a short one.
    std::string body(3 * (1 << 20) + 5, '\0');
    // Gives the body varied bytes, starting 0, 16, 32, 49; the pattern repeats every 2,048 bytes.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 3);
    const auto digests = checksum::compute(body);
    // compute answers in base64 but the payload hash is expected in lower-case hex, so the same
    // digest is converted here.
    const std::string sha256_hex = models::hex::encode(*models::base64::decode(digests.sha256));
    const streaming::Checksums all = {{"content-md5", digests.md5},
                                      {"x-amz-checksum-crc32", digests.crc32},
                                      {"x-amz-checksum-crc64nvme", digests.crc64nvme},
                                      {"x-amz-checksum-sha256", digests.sha256}};
    const std::string digest = "BadDigest 400 The checksum did not match";
    // Each failing row has one fault only. The length rows pass correct checksums, so their error
    // can come from nothing but the declared size. The MD5 row shows that a single digest works
    // without the others being requested.
    const std::vector<std::tuple<std::string, std::uint64_t, streaming::Checksums,
                                 std::optional<std::string>, std::string>>
        cases = {
            {"all four checksums and the payload hash", body.size(), all, sha256_hex, "passed"},
            {"MD5 alone", body.size(), {{"content-md5", digests.md5}}, {}, "passed"},
            {"one byte more than declared", body.size() - 1, all, {}, kLength},
            {"one byte fewer than declared", body.size() + 1, all, {}, kLength},
            {"wrong payload hash", body.size(), {}, std::string(64, '0'),
             "SignatureDoesNotMatch 403 Request payload hash does not match"},
            {"wrong Content-MD5", body.size(), {{"content-md5", digests.sha256}}, {}, digest},
            {"wrong CRC-32", body.size(), {{"x-amz-checksum-crc32", "AAAAAA=="}}, {}, digest},
        };
    // check_body reads three bytes at a time, so each row that reaches the end makes over a
    // million small reads, which have to be gathered correctly for the digest threads.
    for (const auto& [label, declared, expected, hash, result] : cases) {
        EXPECT_EQ(check_body(body, declared, expected, hash), result) << label;
    }

    // A second pass with a 64 KiB buffer: 48 full buffers and a tail of 5 bytes. No checksum is
    // expected, yet the MD5 is still needed because the ETag is made from it.
    ViewReader inner(body);
    const streaming::Checksums none;
    streaming::CheckedReader reader(inner, none, std::make_shared<streaming::FailureSlot>(),
                                    body.size(), std::nullopt);
    std::string buffer(65'536, '\0');
    while (reader.read(buffer.data(), buffer.size()) != 0) {
    }
    // Asked for only after the loop has seen the end of the body, since the ETag covers every
    // byte. It is the MD5 in hex between quotes.
    EXPECT_EQ(reader.etag(),
              "\"" + models::hex::encode(*models::base64::decode(digests.md5)) + "\"");

    // A reader left halfway stops its threads.
    ViewReader half(body);
    streaming::CheckedReader left(half, none, std::make_shared<streaming::FailureSlot>(),
                                  body.size(), std::nullopt);
    // One buffer out of 3 MiB is taken, and then the reader goes out of scope with the rest
    // unread. The test ends only if its destructor returns.
    EXPECT_EQ(left.read(buffer.data(), buffer.size()), buffer.size());
}

// A plain struct rather than a gtest fixture, so that table tests can build a fresh service for
// each row. The inherited constructors let a test pass its own limits.
struct Writes : testing::SealedBucket {
    using SealedBucket::SealedBucket;

    // Declares the body's true size, so tests that need a wrong length call put_reader_context
    // themselves. Returns the stored record; a refusal leaves as an exception, which callers catch
    // with outcome.
    ObjectPtr put(const std::string& key, std::string_view body, Headers headers = {},
                  const streaming::Checksums& checksums = {},
                  std::optional<std::string> if_none_match = std::nullopt) {
        ViewReader reader(body);
        // The std::nullopt just before if_none_match is the If-Match condition, which put leaves
        // unset.
        return s3->objects().put_reader_context("bkt", key, body.size(), reader, std::move(headers),
                                                {}, std::nullopt, if_none_match, checksums,
                                                std::nullopt, std::nullopt);
    }
    // Writes the setting straight into the bucket's state instead of going through a settings
    // request. Objects already in the bucket stay as they are, so a test can mix versions written
    // under different states.
    void set_versioning(const std::string& status) {
        s3->state().update("bkt", [&](Bucket& bucket) {
            bucket.settings["versioning"] = "<VersioningConfiguration><Status>" + status +
                                            "</Status></VersioningConfiguration>";
        });
    }
};

// Joins the helpers to gtest for tests that need just one service with default limits.
struct WriteFixture : Writes, ::testing::Test {};

TEST_F(WriteFixture, StoresTheVersionWithItsEtagEncryptionAndChecksums) {
    const auto digests = checksum::compute("");
    // Both checksums are sent with the write, but only the CRC-64/NVME one appears in the stored
    // headers below; Content-MD5 serves the check alone. The encryption header is stored although
    // the caller gave none.
    const auto stored =
        put("empty", "", {{"content-type", "text/plain"}},
            {{"content-md5", digests.md5}, {"x-amz-checksum-crc64nvme", digests.crc64nvme}});
    EXPECT_EQ(stored->etag, "\"d41d8cd98f00b204e9800998ecf8427e\"");
    // Every new version stores its ACL, the private one included.
    EXPECT_EQ(stored->headers,
              (Headers{{"content-type", "text/plain"},
                       {"x-amz-checksum-crc64nvme", "AAAAAAAAAAA="},
                       {"x-amz-server-side-encryption", "AES256"},
                       {"x-quoravin-object-acl",
                        acl::private_acl(acl::canonical_id(s3->account())).bytes()}}));
    EXPECT_EQ(s3->objects().metadata("bkt", "empty", std::nullopt), stored);
    // The write reserves its blob while it is under way, and a successful commit has to give the
    // reservation up.
    EXPECT_TRUE(s3->state().reservations().empty());
    s3->state().check_totals();
}

TEST_F(WriteFixture, AFailedWriteLeavesNoBlobNoReservationAndNoRecord) {
    // The body is 3 bytes, so 2 and 4 miss it by one on either side. 5368709121 is 5 GiB plus one
    // byte; the answer is about size and not about an incomplete body, so it comes from the
    // declared length.
    const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases = {
        {"a byte more than declared", 2, kLength},
        {"a byte fewer than declared", 4, kLength},
        {"above 5 GiB", 5368709121, "EntityTooLarge 413 Object exceeds transfer limit"},
    };
    for (const auto& [label, declared, expected] : cases) {
        ViewReader reader("abc");
        EXPECT_EQ(outcome([&] {
                      s3->objects().put_reader_context("bkt", "k", declared, reader, {}, {},
                                                       std::nullopt, std::nullopt, {}, std::nullopt,
                                                       std::nullopt);
                  }),
                  expected)
            << label;
        // Counted after each row: bytes already streamed when the length proves wrong must not
        // stay in the store.
        EXPECT_EQ(blobs(), 0u) << label;
        EXPECT_TRUE(s3->state().reservations().empty()) << label;
    }
    // Both the bucket and the size are wrong here. The size error wins, which fixes the order of
    // the two checks.
    ViewReader reader("");
    EXPECT_EQ(outcome([&] {
                  s3->objects().put_reader_context("missing", "k", 5368709121, reader, {}, {},
                                                   std::nullopt, std::nullopt, {}, std::nullopt,
                                                   std::nullopt);
              }),
              "EntityTooLarge 413 Object exceeds transfer limit");
    // Every row breaks one rule with an otherwise good 3-byte body. The byte 0xFF cannot occur in
    // UTF-8, so it spoils a header value in one row and the key in another.
    const std::vector<std::tuple<std::string, Headers, streaming::Checksums, std::string>> refused =
        {
            {"k", {}, {{"content-md5", "AAAA"}}, "BadDigest 400 The checksum did not match"},
            {"k",
             {{"x-amz-acl", "public-read-write"}},
             {},
             "InvalidArgument 400 Invalid ACL or unsupported grant"},
            {"k",
             {{"x-amz-restore", "ongoing-request=\"false\""}},
             {},
             "InvalidArgument 400 Archive state is managed by S3"},
            {"k",
             {{"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
             {},
             "InvalidStorageClass 400 Unsupported local storage class"},
            {"k",
             {{"x-amz-object-lock-mode", "GOVERNANCE"}},
             {},
             "InvalidRequest 400 Bucket Object Lock is not enabled"},
            {"k",
             {{"x-amz-meta-a", "\xff"}},
             {},
             "InvalidArgument 400 Header values must be UTF-8"},
            {"k\xff", {}, {}, "InvalidArgument 400 Invalid UTF-8 in key"},
        };
    for (const auto& [key, headers, checksums, expected] : refused) {
        EXPECT_EQ(outcome([&] { put(key, "abc", headers, checksums); }), expected);
    }
    EXPECT_EQ(blobs(), 0u);
    // No blob could still mean a record pointing at nothing, so the key itself is looked up too.
    EXPECT_THROW(s3->objects().metadata("bkt", "k", std::nullopt), AwsError);
}

// A body stream that lets another writer act while the body streams (under no gate).
struct Interleaving final : clients::objects::ByteReader {
    // Runs inside the first read that asks for bytes, before any is handed over. By then the write
    // has begun but cannot have committed, which makes the interleaving certain without a second
    // thread.
    std::function<void()> meanwhile;
    bool done = false;
    std::size_t read(char* buffer, std::size_t size) override {
        // The flag keeps the action to a single run and ends the body after one byte. An empty
        // read must not trigger it.
        if (done || size == 0) return 0;
        meanwhile();
        buffer[0] = 'x';
        done = true;
        return 1;
    }
};

TEST(ObjectWrites, TheCommitChecksAgainWhatChangedWhileTheBodyStreamed) {
    // Writers that take the bucket gate alone (a multipart completion, a bucket deletion) may
    // act while a body streams: the If-None-Match "*" write passes or fails by the state at its
    // commit, and a failed one leaves only the other writer's blob.
    const auto insert = [](Writes& w, const std::string& key) {
        // Bypasses the ordinary write path: under the bucket's gate it stores an empty blob first
        // and then the record that refers to it. That adds exactly one to the blob count expected
        // below.
        w.s3->state().update("bkt", [&](Bucket& bucket) {
            Object other = w.s3->objects().make_object("", {}, {});
            w.store->put(other.blob, "");
            bucket.objects.insert_or_assign(key, models::s3::seal(std::move(other)));
        });
    };
    // The last column is the number of blobs left. With another key both writers' blobs stay,
    // giving 2; with the same key only the other writer's stays, giving 1; with the bucket gone
    // neither does, giving 0. The deletion goes through although a write is in progress, since the
    // bucket has no objects yet.
    const std::vector<
        std::tuple<std::string, std::function<void(Writes&)>, std::string, std::size_t>>
        cases = {
            {"another key written", [&](Writes& w) { insert(w, "other"); }, "passed", 2},
            {"the same key written", [&](Writes& w) { insert(w, "k"); }, kPrecondition, 1},
            {"the bucket deleted", [](Writes& w) { w.s3->bucket_settings().delete_bucket("bkt"); },
             "NoSuchBucket 404 The specified bucket does not exist", 0},
        };
    for (const auto& [label, meanwhile, expected, blobs] : cases) {
        // A new service for each row, because one of the rows deletes the bucket.
        Writes w;
        Interleaving body;
        body.meanwhile = [&, &meanwhile = meanwhile] { meanwhile(w); };
        EXPECT_EQ(outcome([&] {
                      // "k" does not exist when the call starts, so the "*" condition can fail
                      // only because of what the body's read did.
                      w.s3->objects().put_reader_context("bkt", "k", 1, body, {}, {}, std::nullopt,
                                                         std::string("*"), {}, std::nullopt,
                                                         std::nullopt);
                  }),
                  expected)
            << label;
        EXPECT_EQ(w.blobs(), blobs) << label;
        EXPECT_TRUE(w.s3->state().reservations().empty()) << label;
    }
}

TEST_F(WriteFixture, InProcessWritesCheckTheirVersionCondition) {
    // Versioning has to be on for the first body to survive the second write.
    set_versioning("Enabled");
    const auto first = s3->objects().put_object("bkt", "k", "one", {}, {{"t", "1"}});
    EXPECT_EQ(outcome([&] {
                  s3->objects().put_conditional_version("bkt", "k", "two", {}, {}, std::nullopt,
                                                        std::nullopt, VersionCondition::of("other"),
                                                        models::caller::Caller());
              }),
              "PreconditionFailed 412 Current object version changed");
    // The same write as the refused one, now naming the id that is really current.
    const auto second = s3->objects().put_conditional_version(
        "bkt", "k", "two", {}, {}, std::nullopt, std::nullopt,
        VersionCondition::of(first->version_id), models::caller::Caller());
    EXPECT_NE(second->version_id, first->version_id);
    // The refused attempt in between used up no sequence number.
    EXPECT_EQ(second->sequence, first->sequence + 1);
    EXPECT_EQ(second->headers.at("x-amz-server-side-encryption"), "AES256");
    EXPECT_EQ(s3->objects().fetch_version("bkt", "k", first->version_id).body, "one");
    EXPECT_EQ(s3->objects().fetch_version("bkt", "k", std::nullopt).body, "two");
    // Two bodies for two versions: the refused "two" left no blob of its own.
    EXPECT_EQ(blobs(), 2u);
}

TEST_F(WriteFixture, AFailedSaveKeepsTheBlobForReconciliation) {
    // The failure now comes from the catalog save itself and not from a check before it. The
    // service cannot tell whether the record was written, and deleting the blob could leave a
    // saved record without its body, so blob and reservation both stay.
    catalog->fail_saves = true;
    EXPECT_EQ(outcome([&] { put("k", "abc"); }),
              "InternalFailure 500 S3 catalog transaction failed");
    EXPECT_EQ(blobs(), 1u);
    EXPECT_EQ(s3->state().reservations().size(), 1u);
}

TEST_F(WriteFixture, ReadersOpenTheBlobTheyWereShown) {
    const auto first = put("k", "first body");
    // Names the blob the caller has already seen and asks for 5 bytes from offset 0. The stream is
    // opened before the overwrite and read after it.
    auto reader = s3->objects().open_object_reader("bkt", "k", std::nullopt, 0, 5, first->blob);
    const auto second = put("k", "second");
    // The replaced blob is purged, yet the open stream still reads it.
    char buffer[5];
    EXPECT_EQ(clients::objects::read_fully(*reader, buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "first");
    // Opening again with the old blob is refused, so a reader that expects the first body is never
    // handed bytes of the second.
    EXPECT_EQ(outcome([&] {
                  s3->objects().open_object_reader("bkt", "k", std::nullopt, 0, 1, first->blob);
              }),
              "OperationAborted 409 Object changed during read");
    EXPECT_EQ(s3->objects().fetch_version("bkt", "k", std::nullopt).body, "second");
    // A record written without versioning can also be addressed by the version id "null".
    EXPECT_EQ(s3->objects().fetch_version("bkt", "k", "null").record, second);
}

// The versioning state of the fixture's bucket, then a few writes and one deletion; what the
// key's current record and version list are after it.
struct Deletion {
    std::string label;
    std::string versioning;  // "" for never versioned
    bool permanent;          // delete the newest version by its id, else a simple delete
    std::string result;      // "marker", "removed", "none"
    bool current_after;      // whether the key still has a current version
    // Delete markers count as entries here but own no blob, which is why "Enabled, simple" expects
    // 3 versions and 2 blobs.
    std::size_t versions_after;
    std::size_t blobs_after;
};

TEST(ObjectDeletion, ByVersioningState) {
    // Under Enabled a simple delete adds a marker above both versions. Under Suspended the marker
    // takes the place of the "null" version "two", leaving the marker and "one": 2 entries, 1
    // blob. Permanent deletes add no marker, so "one" becomes current again. A bucket that was
    // never versioned has no version list, hence the zeros.
    const std::vector<Deletion> cases = {
        {"unversioned, simple", "", false, "removed", false, 0, 0},
        {"unversioned, permanent null", "", true, "removed", false, 0, 0},
        {"Enabled, simple", "Enabled", false, "marker", false, 3, 2},
        {"Enabled, permanent newest", "Enabled", true, "removed", true, 1, 1},
        {"Suspended, simple", "Suspended", false, "marker", false, 2, 1},
        {"Suspended, permanent null", "Suspended", true, "removed", true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Writes fixture;
        // Under Suspended: one UUID version written while Enabled, then a "null" one.
        if (!c.versioning.empty()) fixture.set_versioning("Enabled");
        fixture.put("k", "one");
        if (!c.versioning.empty()) fixture.set_versioning(c.versioning);
        // Versioned rows get a second write so that something older remains below the deleted
        // version; unversioned rows keep their single object.
        if (c.versioning == "Enabled" || c.versioning == "Suspended") fixture.put("k", "two");
        const auto newest = fixture.s3->objects().metadata("bkt", "k", std::nullopt);
        // version_label supplies the text a request would use, so a record with no id of its own
        // can still be named, as the "permanent null" rows need.
        const std::optional<std::string> version =
            c.permanent ? std::optional<std::string>(
                              std::string(objects::version_label(newest->version_id)))
                        : std::nullopt;
        const auto result =
            fixture.s3->objects().delete_version_checked("bkt", "k", version, false, {});
        // A null result means nothing was deleted. Otherwise the returned record is either the new
        // marker or the version that was removed.
        const std::string kind = !result ? "none" : result->delete_marker ? "marker" : "removed";
        EXPECT_EQ(kind, c.result);
        if (kind == "removed") {
            EXPECT_EQ(result, newest);
        }
        const auto bucket = fixture.s3->bucket("bkt");
        EXPECT_EQ(bucket->objects.find("k") != nullptr, c.current_after);
        const auto* list = bucket->versions.find("k");
        // No list at all counts as zero versions.
        EXPECT_EQ(list ? list->size() : 0u, c.versions_after);
        EXPECT_EQ(fixture.blobs(), c.blobs_after);
        fixture.s3->state().check_totals();
    }
}

TEST_F(WriteFixture, DeletionEdges) {
    set_versioning("Enabled");
    const auto only = put("k", "one");
    const auto marker = s3->objects().delete_version_checked("bkt", "k", std::nullopt, false, {});
    // The same marker gives two answers: a read without a version id sees a missing key, while a
    // read naming the marker's id is told the method is not allowed.
    EXPECT_EQ(outcome([&] { s3->objects().metadata("bkt", "k", std::nullopt); }),
              "NoSuchKey 404 The specified key does not exist");
    EXPECT_EQ(outcome([&] { s3->objects().metadata("bkt", "k", marker->version_id); }),
              "MethodNotAllowed 405 The specified version is a delete marker");
    // Removing the marker makes the older version current again.
    s3->objects().delete_version_checked("bkt", "k", marker->version_id, false, {});
    EXPECT_EQ(s3->objects().metadata("bkt", "k", std::nullopt), only);
    // A version id that names nothing changes nothing.
    EXPECT_EQ(s3->objects().delete_version_checked("bkt", "k", "nothing", false, {}), nullptr);
    // The last argument is the version id the caller believes to be current. A wrong one stops the
    // deletion, so "one" is still there for the next step.
    EXPECT_EQ(
        outcome([&] { s3->objects().delete_version_checked("bkt", "k", {}, false, "other"); }),
        "PreconditionFailed 409 Object version changed before synchronization");
    set_versioning("Suspended");
    // The id given is the current one this time, so the refusal comes from the suspended
    // versioning and not from a mismatch.
    EXPECT_EQ(outcome([&] {
                  s3->objects().delete_version_checked("bkt", "k", {}, false, only->version_id);
              }),
              "InvalidBucketState 400 Synchronization requires enabled versioning");
    EXPECT_EQ(outcome([&] { s3->objects().delete_version_checked("missing", "k", {}, false, {}); }),
              "NoSuchBucket 404 The specified bucket does not exist");
}

}  // namespace
}  // namespace quoravin::services::s3

namespace quoravin::services::s3 {
namespace {

// Holds the first catalog save of "bkt" until released and counts the saves, so that writers
// queue behind it and their versions share the next commit.
struct HeldSave {
    // The hook captures this, so the object has to outlive every save of "bkt" that can still
    // happen. run and run_in_order collect all their writers before they return.
    explicit HeldSave(Writes& writes) : writes(writes) {
        // The flag sits behind a shared pointer because std::function needs a copyable callable
        // and std::once_flag cannot be copied.
        writes.catalog->on_save = [this, once = std::make_shared<std::once_flag>()](
                                      const std::string& name) {
            if (name != "bkt") return;
            // Counted before the wait, so the held save is included. Later saves are counted too
            // but pass straight through once the flag is spent.
            ++saves;
            std::call_once(*once, [&] {
                entered.set_value();
                released.wait();
            });
        };
    }
    // Starts `first` (which saves first and is held there), then each of `others`, and waits
    // until `queued` versions wait for the bucket's next commit; then releases the save.
    // Answers each writer's outcome, `first`'s last.
    std::vector<std::string> run(const std::function<void()>& first,
                                 const std::vector<std::function<void()>>& others,
                                 std::size_t queued) {
        // Waits only after the last writer has started, so the order in the queue is left to the
        // threads; tests that use run count outcomes instead of expecting a certain winner.
        return run_queued(first, others, [&](std::size_t started) {
            if (started == others.size()) wait_for_queue(queued);
        });
    }

    // As `run`, but each of `others` starts only once the one before it waits for the commit,
    // so that the queue holds them in the order given.
    std::vector<std::string> run_in_order(const std::function<void()>& first,
                                          const std::vector<std::function<void()>>& others) {
        // The number started is also the number expected in the queue. Every writer must therefore
        // reach the queue: one refused earlier would leave the count short and use up the whole
        // wait.
        return run_queued(first, others, [&](std::size_t started) { wait_for_queue(started); });
    }

    void wait_for_queue(std::size_t queued) {
        // The wait is bounded so that a lost writer shows up as a failed expectation and not as a
        // hung test; the caller then still releases the held save.
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (writes.s3->state().waiting_publications("bkt") < queued &&
               std::chrono::steady_clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(writes.s3->state().waiting_publications("bkt"), queued);
    }

    // `after(n)` runs once the n-th of `others` has started.
    std::vector<std::string> run_queued(const std::function<void()>& first,
                                        const std::vector<std::function<void()>>& others,
                                        const std::function<void(std::size_t)>& after) {
        std::vector<std::future<std::string>> outcomes;
        // std::launch::async is needed: a deferred task would not run until get, and the wait on
        // the next line would never end.
        auto held = std::async(std::launch::async, [&] { return outcome(first); });
        // No other writer starts until the first is inside its save, otherwise one of them could
        // be the writer that is held. A promise gives out its future only once, so each HeldSave
        // serves a single run.
        entered.get_future().wait();
        for (const auto& other : others) {
            outcomes.push_back(std::async(std::launch::async, [&] { return outcome(other); }));
            after(outcomes.size());
        }
        // Must come before any get, because the queued writers cannot finish while the first save
        // is blocked.
        release.set_value();
        std::vector<std::string> results;
        // Collected in the order of others, whatever order they finished in, so results[i] belongs
        // to others[i].
        for (auto& each : outcomes) results.push_back(each.get());
        results.push_back(held.get());
        return results;
    }

    Writes& writes;
    // Atomic because whichever writer thread performs a commit runs the hook.
    std::atomic<int> saves{0};
    std::promise<void> entered;
    std::promise<void> release;
    // Declared after release because its initializer takes that promise's future, and members are
    // initialized in the order of declaration.
    std::shared_future<void> released = release.get_future().share();
};

TEST(ObjectWrites, WritersOfOneBucketShareACommitAndEachGetsItsOwnAnswer) {
    Writes w;
    HeldSave held(w);
    std::vector<std::function<void()>> others;
    for (int i = 0; i < 12; ++i) {
        others.push_back([&w, i] { w.put("k" + std::to_string(i), "body " + std::to_string(i)); });
    }
    // Writers of one key queue for the same commit; only the first filed finds it missing.
    std::vector<std::string> same_bodies;
    // Filled completely before the next loop, whose closures keep references to the strings;
    // growing the vector later would move them.
    for (int i = 0; i < 6; ++i) same_bodies.push_back("same " + std::to_string(i));
    for (const auto& body : same_bodies) {
        others.push_back([&w, &body] { w.put("same", body, {}, {}, std::string("*")); });
    }
    // 12 writers of separate keys and 6 of "same" make the 18 that must be waiting before the
    // release.
    const auto results = held.run([&] { w.put("first", "x"); }, others, 18);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(results[i], "passed") << i;
    // Positions 12 to 17 are the six writers of "same". Which of them is filed first varies, so
    // only the numbers are fixed: one success and five failed preconditions.
    EXPECT_EQ(std::count(results.begin() + 12, results.begin() + 18, "passed"), 1);
    EXPECT_EQ(std::count(results.begin() + 12, results.begin() + 18, kPrecondition), 5);
    EXPECT_EQ(results.back(), "passed");
    // The held save, then one for everything that queued behind it.
    EXPECT_EQ(held.saves, 2);

    for (int i = 0; i < 12; ++i) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(w.s3->objects().fetch_version("bkt", key, std::nullopt).body,
                  "body " + std::to_string(i));
    }
    const std::string winner = w.s3->objects().fetch_version("bkt", "same", std::nullopt).body;
    EXPECT_NE(std::find(same_bodies.begin(), same_bodies.end(), winner), same_bodies.end());
    // Twelve separate keys, one "same" and "first"; the five refused bodies are gone.
    EXPECT_EQ(w.blobs(), 14u);
    EXPECT_TRUE(w.s3->state().reservations().empty());
    EXPECT_NO_THROW(w.s3->state().check_totals());
    const auto bucket = w.s3->bucket("bkt");
    EXPECT_EQ(bucket->objects.size(), 14u);
    // The saved catalog has to match the published bucket in full, not merely hold the same keys.
    EXPECT_EQ(*w.catalog->load().at("bkt"), *bucket);
}

// Writers of one key in one combined commit: each checked against the versions filed before it
// in the commit (each condition passes on the published record, so every writer queues), each
// answered alone, the last filed current.
TEST(ObjectWrites, WritersOfOneKeyShareACommitWithTheirOwnConditions) {
    Writes w;
    // Written before HeldSave exists, so it is neither held nor counted.
    const auto zero = w.put("k", "zero");
    const auto one_etag = checksum::etag("one");
    HeldSave held(w);
    const auto write = [&w](std::string body, std::optional<std::string> if_match,
                            std::optional<std::string> if_none_match) {
        // The closure copies the body and both conditions, so the reader looks at a string that
        // lives as long as the writer's task.
        return [&w, body, if_match, if_none_match] {
            ViewReader reader(body);
            w.s3->objects().put_reader_context("bkt", "k", body.size(), reader, {}, {}, if_match,
                                               if_none_match, {}, std::nullopt, std::nullopt);
        };
    };
    const auto results = held.run_in_order(
        [&] { w.put("first", "x"); }, {
                                          write("one", zero->etag, {}),    // "zero" is current
                                          write("two", zero->etag, {}),    // "one" is, by now
                                          write("three", {}, one_etag),    // "one" is
                                          write("four", {}, {}),
                                          write("five", {}, one_etag),     // "four" is
                                      });
    // The five queued writers in filing order, then "first". "two" fails since "one" has replaced
    // "zero", and "three" fails since "one" is the ETag it excludes; "five" excludes the same ETag
    // but passes, because "four" is current by then.
    EXPECT_EQ(results, (std::vector<std::string>{"passed", kPrecondition, kPrecondition, "passed",
                                                 "passed", "passed"}));
    EXPECT_EQ(held.saves, 2);
    EXPECT_EQ(w.s3->objects().fetch_version("bkt", "k", std::nullopt).body, "five");
    // The replaced blobs are purged and the refused ones never stay: "five" and "first".
    EXPECT_EQ(w.blobs(), 2u);
    EXPECT_TRUE(w.s3->state().reservations().empty());
    EXPECT_NO_THROW(w.s3->state().check_totals());
    EXPECT_EQ(*w.catalog->load().at("bkt"), *w.s3->bucket("bkt"));
}

TEST(ObjectWrites, AVersionedKeyKeepsEveryVersionOfACombinedCommitInItsOrder) {
    Writes w;
    w.set_versioning("Enabled");
    const auto zero = w.put("k", "zero");
    HeldSave held(w);
    // Sized in advance, so each writer fills a slot of its own without a lock. The slots are read
    // only after the run has collected every writer.
    std::vector<ObjectPtr> stored(4);
    std::vector<std::function<void()>> writers;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        writers.push_back([&w, &stored, i] { stored[i] = w.put("k", "body " + std::to_string(i)); });
    }
    // Passes on the published record, not after the versions filed before it.
    writers.push_back([&w, &zero] {
        ViewReader reader("refused");
        w.s3->objects().put_reader_context("bkt", "k", 7, reader, {}, {}, zero->etag, std::nullopt,
                                           {}, std::nullopt, std::nullopt);
    });
    const auto results = held.run_in_order([&] { w.put("first", "x"); }, writers);
    EXPECT_EQ(results, (std::vector<std::string>{"passed", "passed", "passed", "passed",
                                                 kPrecondition, "passed"}));
    EXPECT_EQ(held.saves, 2);
    // Newest first: the versions in the reverse of their filing, each with its own id.
    const auto bucket = w.s3->bucket("bkt");
    const auto& versions = *bucket->versions.find("k");
    ASSERT_EQ(versions.size(), 5u);
    // With four writers, stored[0] is expected at index 3 and stored[3] at index 0; "zero" is the
    // oldest and sits at index 4.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(versions[stored.size() - 1 - i], stored[i]) << i;
        // The numbers continue from "zero" without a gap, even though "first" was written to the
        // same bucket in between.
        EXPECT_EQ(stored[i]->sequence, zero->sequence + 1 + i);
        EXPECT_EQ(w.s3->objects().fetch_version("bkt", "k", stored[i]->version_id).body,
                  "body " + std::to_string(i));
    }
    EXPECT_EQ(versions.back(), zero);
    EXPECT_EQ(*bucket->objects.find("k"), stored.back());
    // Five versions of "k" and "first"; under versioning no stored body is purged, and the refused
    // one is not kept.
    EXPECT_EQ(w.blobs(), 6u);
    EXPECT_TRUE(w.s3->state().reservations().empty());
    EXPECT_EQ(*w.catalog->load().at("bkt"), *bucket);
}

TEST(ObjectWrites, ACombinedCommitRefusedByTheQuotaAnswersEachVersionAlone) {
    S3Limits limits;
    // Room for "a" and two more. Three further writers would bring the total to 4, so the combined
    // commit cannot be accepted as a whole.
    limits.max_objects = 3;
    Writes w(limits);
    HeldSave held(w);
    std::vector<std::function<void()>> others;
    for (const std::string key : {"b", "c", "d"}) others.push_back([&w, key] { w.put(key, key); });
    const auto results = held.run([&] { w.put("a", "a"); }, others, 3);
    EXPECT_EQ(results.back(), "passed");
    // end() - 1 leaves out the answer of "a". Which writer finds the quota used up depends on the
    // queue, so successes are counted.
    EXPECT_EQ(std::count(results.begin(), results.end() - 1, "passed"), 2);
    EXPECT_EQ(std::count(results.begin(), results.end() - 1,
                         "InsufficientStorage 507 The configured S3 storage quota is exhausted"),
              1);
    // The held save, then two of the three alone; the third was refused before its save.
    EXPECT_EQ(held.saves, 3);
    // The refused body is removed: a quota refusal comes before the save, so no catalog record can
    // refer to it.
    EXPECT_EQ(w.blobs(), 3u);
    EXPECT_EQ(w.s3->bucket("bkt")->objects.size(), 3u);
    EXPECT_TRUE(w.s3->state().reservations().empty());
    EXPECT_NO_THROW(w.s3->state().check_totals());
}

TEST(ObjectWrites, AFailedCombinedSaveFailsEachVersionAndKeepsTheirBlobs) {
    Writes w;
    // Stored while saves still work, to show afterwards that the failed commit left the published
    // object alone.
    w.put("old", "old body");
    HeldSave held(w);
    // Set before the run, so the held save fails as well once it is released.
    w.catalog->fail_saves = true;
    std::vector<std::function<void()>> others;
    for (const std::string key : {"b", "c", "old"}) others.push_back([&w, key] { w.put(key, key); });
    const auto results = held.run([&] { w.put("a", "a"); }, others, 3);
    for (const auto& result : results) {
        EXPECT_EQ(result, "InternalFailure 500 S3 catalog transaction failed");
    }
    // One held save and one combined save. Unlike a quota refusal, a failed save is not followed
    // by a separate attempt for each version.
    EXPECT_EQ(held.saves, 2);
    // Whether the catalog holds them is not known: every new blob stays, reserved.
    EXPECT_EQ(w.blobs(), 5u);
    EXPECT_EQ(w.s3->state().reservations().size(), 4u);
    // Readers still get the earlier state: the old body, and a bucket with a single object.
    EXPECT_EQ(w.s3->objects().fetch_version("bkt", "old", std::nullopt).body, "old body");
    EXPECT_EQ(w.s3->bucket("bkt")->objects.size(), 1u);
}

}  // namespace
}  // namespace quoravin::services::s3
