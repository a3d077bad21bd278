/*
 * Exercises `publish` and `select` on in-memory buckets, switching the versioning state by writing
 * the settings document directly. Sequential ids make the generated version ids predictable, so
 * whole version lists can be compared as text. The cases follow a key through unversioned, enabled
 * and suspended writes, then delete markers, the sequence limit and the "null" label.
 */
#include "services/s3/objects.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3::objects {
namespace {

const std::string enabled_document =
    "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
const std::string suspended_document =
    "<VersioningConfiguration><Status>Suspended</Status><!--Enabled--></VersioningConfiguration>";

// Leaves version id and sequence at their defaults, so whatever a test sees there was set by
// `publish`.
Object body(std::string blob, bool marker = false) {
    Object object;
    object.blob = std::move(blob);
    object.delete_marker = marker;
    return object;
}

// Gives the refusal as text, such as "NoSuchKey 404", or "found" when `select` returns a record.
std::string failure(const Bucket& bucket, const std::string& key,
                    const std::optional<std::string>& version) {
    return test_support::outcome_line([&] { select(bucket, key, version); },
                                      {.form = "{code} {status}", .passed = "found"});
}

// Renders each version as label#sequence:blob in list order, for example "null#0:old". The key
// must already have a version list, since the lookup result is dereferenced unchecked.
std::vector<std::string> labels(const Bucket& bucket, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& version : *bucket.versions.find(key))
        out.push_back(std::string(version_label(version->version_id)) + "#" +
                      std::to_string(version->sequence) + ":" + version->blob);
    return out;
}

TEST(Publish, UnversionedKeepsTheRecordAsItIs) {
    Bucket bucket;
    ids::SequentialIds ids;
    const auto stored = publish(bucket, "k", body("b1"), ids);
    EXPECT_EQ(stored->version_id, std::nullopt);
    EXPECT_EQ(stored->sequence, 0u);
    EXPECT_TRUE(bucket.versions.empty());
    EXPECT_EQ(select(bucket, "k", std::nullopt)->blob, "b1");
}

TEST(Publish, EnablingKeepsTheUnversionedRecordAsNull) {
    Bucket bucket;
    ids::SequentialIds ids;
    publish(bucket, "k", body("old"), ids);
    bucket.settings["versioning"] = enabled_document;
    const auto stored = publish(bucket, "k", body("new"), ids);
    // The first id of the sequence: the unversioned write before it drew none.
    EXPECT_EQ(stored->version_id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(
        labels(bucket, "k"),
        (std::vector<std::string>{"00000000-0000-4000-8000-000000000001#1:new", "null#0:old"}));
    EXPECT_EQ(select(bucket, "k", "null")->blob, "old");
    EXPECT_EQ(select(bucket, "k", std::nullopt)->blob, "new");
}

TEST(Publish, SuspendedKeepsOneNullVersion) {
    Bucket bucket;
    ids::SequentialIds ids;
    bucket.settings["versioning"] = enabled_document;
    publish(bucket, "k", body("v1"), ids);
    // The comment names Enabled; the document's Status is Suspended.
    bucket.settings["versioning"] = suspended_document;
    publish(bucket, "k", body("s1"), ids);
    publish(bucket, "k", body("s2"), ids);
    // The three writes took sequences 1, 2 and 3. Writing "s2" dropped "s1" with its number 2,
    // while the version with a real id survived suspension.
    EXPECT_EQ(labels(bucket, "k"),
              (std::vector<std::string>{"null#3:s2", "00000000-0000-4000-8000-000000000001#1:v1"}));
}

TEST(Publish, DeleteMarkerHidesTheKey) {
    Bucket bucket;
    ids::SequentialIds ids;
    bucket.settings["versioning"] = enabled_document;
    const auto first = publish(bucket, "k", body("v1"), ids);
    const auto marker = publish(bucket, "k", body("", true), ids);
    EXPECT_FALSE(bucket.objects.contains(std::string("k")));
    // Without a version id the marker looks like a missing key (404); naming the marker's own id
    // gives 405 instead.
    EXPECT_EQ(failure(bucket, "k", std::nullopt), "NoSuchKey 404");
    EXPECT_EQ(failure(bucket, "k", marker->version_id), "MethodNotAllowed 405");
    EXPECT_EQ(select(bucket, "k", first->version_id)->blob, "v1");
    EXPECT_EQ(failure(bucket, "k", "nope"), "NoSuchVersion 404");
    // Once a version id is given, even a key that was never written reports the missing version,
    // not the missing key.
    EXPECT_EQ(failure(bucket, "other", "null"), "NoSuchVersion 404");
}

TEST(Publish, SequenceStaysAtTheLargestValue) {
    Bucket bucket;
    ids::SequentialIds ids;
    Object top = body("top");
    top.version_id = "t";
    top.sequence = std::numeric_limits<std::uint64_t>::max();
    // Filed directly because `publish` would assign its own version id and sequence.
    bucket.versions.insert_or_assign("k", models::s3::VersionList{models::s3::seal(top)});
    bucket.settings["versioning"] = enabled_document;
    EXPECT_EQ(publish(bucket, "k", body("next"), ids)->sequence,
              std::numeric_limits<std::uint64_t>::max());
}

TEST(Select, UnversionedCurrentObjectAnswersNull) {
    Bucket bucket;
    ids::SequentialIds ids;
    publish(bucket, "k", body("b"), ids);
    // No version list exists here, so this reaches the fallback in `select` that checks the
    // current object's label.
    EXPECT_EQ(select(bucket, "k", "null")->blob, "b");
    EXPECT_EQ(failure(bucket, "k", "1"), "NoSuchVersion 404");
}

}  // namespace
}  // namespace quoravin::services::s3::objects
