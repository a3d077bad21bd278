/*
 * Runs the seeder against an in-memory S3 service, and tests the metainfo and range functions on
 * their own. The fixture opts in all of bucket "pub" but only the keys under "open/" in "mixed".
 * Its identifiers are sequential, which makes tokens predictable and lets a whole metainfo be
 * compared byte for byte. Refusals are mostly compared with code, message and status together, so
 * a changed wording fails a test too.
 */
#include "services/s3/torrent/seeder.hpp"

#include <gtest/gtest.h>

#include "models/hex.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3/torrent/metainfo.hpp"
#include "services/s3/torrent/seed_range.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::services::s3::torrent {
namespace {

using models::config::TorrentPrefix;
using test_support::Refusal;
using test_support::refusal_of;

// Shared by two cases: an object outside the prefixes and a range position that is not a number.
const Refusal opted_out{"AccessDenied", "Object is not opted into public torrent distribution",
                        403};
const Refusal bad_range{"InvalidRange", "Invalid range", 416};

std::string hex_sha1(std::string_view bytes) { return models::hex::encode(sha1(bytes)); }

struct SeederFixture : ::testing::Test {
    // The origin ends in three slashes on purpose: the metainfo test expects its URLs without
    // them.
    SeederFixture()
        : s3(testing::memory_s3()),
          seeder(TorrentSeeder::create("http://127.0.0.1:9///", {{"pub", ""}, {"mixed", "open/"}},
                                       std::make_shared<ids::SequentialIds>())) {
        // The seeder creates no buckets, so both must exist before a test puts objects into them.
        for (const char* bucket : {"pub", "mixed"}) {
            s3->bucket_settings().create_bucket_with_acl(bucket, "us-east-1", std::nullopt);
        }
    }
    void put(std::string_view bucket, const std::string& key, std::string_view body) {
        s3->objects().put_object(bucket, key, body, {}, {});
    }
    AwsResponse torrent(std::string_view bucket, const std::string& key) {
        return seeder->torrent(*s3, bucket, key, std::nullopt);
    }
    // The token of the metainfo's web seed.
    static std::string token_of(const AwsResponse& reply) {
        const auto body = reply.body.str();
        const auto at = body.find(std::string(data_prefix));
        // The token runs from the end of the data prefix to the last byte but one; the final "e"
        // closes the outer dictionary and is left out.
        return body.substr(at + data_prefix.size(), body.size() - 1 - at - data_prefix.size());
    }

    std::shared_ptr<S3> s3;
    std::shared_ptr<TorrentSeeder> seeder;
};

TEST_F(SeederFixture, MetainfoOfFiveBytesByteForByte) {
    put("pub", "dir/a.txt", "hello");
    const auto reply = torrent("pub", "dir/a.txt");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/x-bittorrent");
    const std::string info = "d6:lengthi5e4:name5:a.txt12:piece lengthi262144e6:pieces20:" +
                             sha1("hello") + "e";
    // The expected dictionary above is built with `sha1` itself, so this fixed digest of "hello"
    // is what ties the function to real SHA-1.
    EXPECT_EQ(hex_sha1("hello"), "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    // Each test gets a new fixture, so the first torrent of a test carries identifier 1.
    const auto token = hex_sha1(info) + "-00000000-0000-4000-8000-000000000001";
    // The lengths are counted by hand: the origin has 18 bytes and the announce path 27, which
    // makes 45; with the 24 bytes of the data prefix it makes 42, and the token comes on top.
    EXPECT_EQ(reply.body.str(),
              "d8:announce45:http://127.0.0.1:9/_quoravin/torrent/announce4:info" + info +
                  "8:url-list" + std::to_string(42 + token.size()) +
                  ":http://127.0.0.1:9/_quoravin/torrent/data/" + token + "e");
    EXPECT_EQ(seeder->seed(*s3, token, std::nullopt, false).body.str(), "hello");
}

TEST(TorrentMetainfo, PiecesAndNames) {
    // Three bytes more than one piece, so there must be two digests, 40 bytes in all, the second
    // over just "xxx".
    const std::string big(piece_length + 3, 'x');
    EXPECT_EQ(info_dictionary("n", big),
              "d6:lengthi262147e4:name1:n12:piece lengthi262144e6:pieces40:" +
                  sha1(std::string(piece_length, 'x')) + sha1("xxx") + "e");
    // Empty content gives an empty "pieces" string, not the digest of an empty piece.
    EXPECT_EQ(info_dictionary("n", ""), "d6:lengthi0e4:name1:n12:piece lengthi262144e6:pieces0:e");
    // The bytes C2 85 are the control character U+0085 and lead to "object", while the C3 A9 pairs
    // are plain letters and must survive.
    const std::pair<std::string, std::string> names[] = {
        {"a/b/c.txt", "c.txt"}, {"plain", "plain"},        {"dir/", "object"},
        {"a/..", "object"},     {"a/.", "object"},         {"a/b\\c", "object"},
        {"a/b\tc", "object"},   {"a/b\x7f", "object"},     {"a/b\xc2\x85", "object"},
        {"a/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},       {"", "object"}};
    for (const auto& [key, name] : names) EXPECT_EQ(file_name(key), name) << key;
}

TEST(TorrentSeedRange, Rows) {
    struct Row {
        std::string header;
        std::uint64_t start, end;
    };
    // With 10 bytes, an open end and 99 both stop at 10, and a leading plus sign is accepted in a
    // number. The last row holds the largest 64-bit value, where a plain addition of one would
    // wrap to 0.
    const Row served[] = {{"bytes=0-0", 0, 1},  {"bytes=5-", 5, 10},   {"bytes=2-99", 2, 10},
                          {"bytes=+1-+2", 1, 3}, {"bytes=9-9", 9, 10},
                          {"bytes=0-18446744073709551615", 0, 10}};
    for (const auto& row : served) {
        const auto range = seed_range(row.header, 10);
        EXPECT_EQ(range.start, row.start) << row.header;
        EXPECT_EQ(range.end, row.end) << row.header;
    }
    // The refusal shows which step failed. A wrong prefix, a missing dash and bounds outside the
    // seed give 416. An empty first position, a space, a letter, a list (its last position reads
    // "1,3-4") and a number one past 64 bits give 403.
    const std::pair<std::string, Refusal> refused[] = {
        {"bytes=5-3", bad_range},   {"bytes=10-", bad_range},   {"bytes 0-1", bad_range},
        {"Bytes=0-1", bad_range},   {"bytes=5", bad_range},     {"bytes", bad_range},
        {"bytes=-3", opted_out},    {"bytes=0-1,3-4", opted_out}, {"bytes= 0-1", opted_out},
        {"bytes=x-1", opted_out},   {"bytes=18446744073709551616-", opted_out}};
    for (const auto& [header, refusal] : refused) {
        EXPECT_EQ(refusal_of([&] { seed_range(header, 10); }), refusal) << header;
    }
    // An empty seed has no first byte, so even position 0 lies outside it.
    EXPECT_EQ(refusal_of([] { seed_range("bytes=0-", 0); }), bad_range);
}

TEST_F(SeederFixture, SeedsServeRangesAndHeadsAlike) {
    put("pub", "k", "0123456789");
    const auto token = token_of(torrent("pub", "k"));
    const auto whole = seeder->seed(*s3, token, std::nullopt, false);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.str(), "0123456789");
    EXPECT_EQ(whole.header("content-length"), "10");
    EXPECT_EQ(whole.header("content-range"), std::nullopt);
    const auto part = seeder->seed(*s3, token, "bytes=3-5", false);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.content_type, "application/octet-stream");
    EXPECT_EQ(part.body.str(), "345");
    EXPECT_EQ(part.header("content-range"), "bytes 3-5/10");
    EXPECT_EQ(part.header("accept-ranges"), "bytes");
    // The whole header sets are compared, so `head` must report the same content length as the
    // full reply although it carries no body.
    for (const auto& range : {std::optional<std::string>(), std::optional<std::string>("bytes=3-5")}) {
        const auto get = seeder->seed(*s3, token, range, false);
        const auto head = seeder->seed(*s3, token, range, true);
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.headers, get.headers);
        EXPECT_TRUE(head.body.empty());
    }
    // Tokens match only in full; a longer one that starts with a valid token finds nothing.
    EXPECT_EQ(refusal_of([&] { seeder->seed(*s3, token + "x", std::nullopt, false); }),
              (Refusal{"NoSuchKey", "Torrent seed unavailable", 404}));
    // Once the object is overwritten the seed is gone, and its place with it.
    put("pub", "k", "changed");
    // The null version still exists after the overwrite, so the lookup succeeds and the changed
    // blob alone makes the seed unavailable.
    EXPECT_EQ(refusal_of([&] { seeder->seed(*s3, token, std::nullopt, false); }),
              (Refusal{"NoSuchKey", "Torrent seed unavailable", 404}));
    // It was the failed request above that removed the seed, not the overwrite.
    EXPECT_EQ(seeder->seeds(), 0u);
    EXPECT_EQ(refusal_of([&] { seeder->seed(*s3, "", std::nullopt, false); }).status, 404);
}

TEST_F(SeederFixture, EmptyObjectSeedsNoRange) {
    put("pub", "empty", "");
    const auto token = token_of(torrent("pub", "empty"));
    // Without a range nothing is parsed, so an empty object is served whole with status 200.
    EXPECT_EQ(seeder->seed(*s3, token, std::nullopt, false).status, 200);
    EXPECT_EQ(refusal_of([&] { seeder->seed(*s3, token, "bytes=0-", false); }), bad_range);
}

TEST_F(SeederFixture, RefusalsStoreNoSeed) {
    put("mixed", "open/x", "x");
    put("mixed", "closed/x", "x");
    EXPECT_EQ(torrent("mixed", "open/x").status, 200);
    // The object exists, so the refusal can only come from its prefix.
    EXPECT_EQ(refusal_of([&] { torrent("mixed", "closed/x"); }), opted_out);
    // No bucket "pubx" was created either, yet the opt-in refusal comes back: that check runs
    // before the lookup.
    EXPECT_EQ(refusal_of([&] { torrent("pubx", "k"); }), opted_out);  // the bucket matches exactly
    // The bucket is opted in, so here the lookup runs and its own error passes through.
    EXPECT_EQ(refusal_of([&] { torrent("pub", "missing"); }).code, "NoSuchKey");
    // The limit is inclusive: 33554432 bytes are seeded, one byte more is refused.
    put("pub", "edge", std::string(max_object_size, 'e'));
    EXPECT_EQ(torrent("pub", "edge").status, 200);
    put("pub", "big", std::string(max_object_size + 1, 'b'));
    EXPECT_EQ(refusal_of([&] { torrent("pub", "big"); }),
              (Refusal{"EntityTooLarge", "Torrent object exceeds local limit", 413}));
    // The header is written straight into the stored record. The seeder looks only for its
    // presence, so the object need not really be encrypted.
    s3->state().update("pub", [](models::s3::Bucket& bucket) {
        models::s3::Object copy = **bucket.objects.find("edge");
        copy.headers["x-quoravin-object-encryption"] = "{}";
        bucket.objects.insert_or_assign("edge", models::s3::seal(copy));
    });
    EXPECT_EQ(refusal_of([&] { torrent("pub", "edge"); }),
              (Refusal{"NotImplemented",
                       "Encrypted objects are excluded from public torrent distribution", 501}));
    // The two seeds are "open/x" and "edge", the latter made before its header was added; none of
    // the refused calls left one.
    EXPECT_EQ(seeder->seeds(), 2u);
    // Every call seeds anew, up to sixteen.
    while (seeder->seeds() < max_seeds) torrent("mixed", "open/x");
    // Fourteen more torrents of the same object have filled the map, so this call would be the
    // seventeenth seed.
    EXPECT_EQ(refusal_of([&] { torrent("mixed", "open/x"); }),
              (Refusal{"SlowDown", "Public seeder capacity reached; restart or remove seeds", 503}));
    EXPECT_EQ(seeder->seeds(), max_seeds);
}

TEST(TorrentSeederCreate, RefusesUnusableConfigurations) {
    const auto ids = std::make_shared<ids::SequentialIds>();
    const std::vector<TorrentPrefix> one{{"pub", ""}};
    // In turn: no scheme, a scheme other than http or https, no host, a user with a password, a
    // user without one, and a relative path. The prefixes are valid, so only the origin can be at
    // fault.
    for (const char* origin : {"127.0.0.1:9", "ftp://host", "http://", "http://u:p@host",
                               "http://u@host", "/relative"}) {
        EXPECT_EQ(refusal_of([&] { TorrentSeeder::create(origin, one, ids); }),
                  (Refusal{"InvalidRequest",
                           "s3.torrents.origin must be an absolute http or https URL with a host "
                           "and no user name or password",
                           400}))
            << origin;
    }
    EXPECT_EQ(refusal_of([&] { TorrentSeeder::create("http://h", {}, ids); }),
              (Refusal{"InvalidRequest",
                       "s3.torrents.public_prefixes must be a list of at least one prefix", 400}));
    EXPECT_EQ(refusal_of([&] {
                  // The first entry passes with its empty prefix; the second has no bucket and is
                  // reported as index 1.
                  TorrentSeeder::create("http://h", {{"p", ""}, {"", "p"}}, ids);
              }),
              (Refusal{"InvalidRequest",
                       "s3.torrents.public_prefixes[1].bucket must be a bucket name", 400}));
    // The port stays and only the trailing slash goes.
    EXPECT_EQ(TorrentSeeder::create("https://h:1/", one, ids)->origin(), "https://h:1");
    // The scheme is accepted in upper case and kept as written.
    EXPECT_EQ(TorrentSeeder::create("HTTP://h", one, ids)->origin(), "HTTP://h");
    EXPECT_EQ(TorrentSeeder::create("http://h", one, ids)->tracker().body.str(),
              "d8:intervali60e5:peers0:e");
}

}  // namespace
}  // namespace quoravin::services::s3::torrent
