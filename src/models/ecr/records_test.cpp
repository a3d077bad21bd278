// A requested image is checked tag first, then digest, and a failure echoes the request; a
// repository's names are made from its region and name.
#include "models/ecr/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::ecr {
namespace {

// 64 hex digits give the length of a real SHA-256 digest, though ImageDigest::parse does not
// require it.
const std::string requested_digest = "sha256:" + std::string(64, 'a');

// Flattens either outcome into one line so that a single table covers both: a failure becomes
// "code: reason", an identified image "digest tag" with "-" for the part its shape lacks.
std::string identified_shown(const std::variant<IdentifiedImage, ImageFailure>& outcome) {
    if (const auto* failure = std::get_if<ImageFailure>(&outcome)) {
        return failure->failure_code + ": " + failure->failure_reason;
    }
    // The failure case has already returned, so this get cannot meet the other alternative and
    // throw.
    const auto& identified = std::get<IdentifiedImage>(outcome);
    const auto* tag = identified.tag();
    const auto* digest = identified.digest();
    return (digest ? digest->as_str() : "-") + " " + (tag ? tag->as_str() : "-");
}

// The row with "sha256:zz" and ".bad" is wrong in both members and expects the tag's failure,
// which pins the order. Empty strings count as given: they yield an invalid tag or digest, not the
// missing-both failure.
TEST(EcrRequestedImage, IdentifyChecksTagBeforeDigest) {
    const std::optional<std::string> none;
    const struct {
        std::optional<std::string> digest;
        std::optional<std::string> tag;
        std::string expected;
    } cases[] = {
        {requested_digest, none, requested_digest + " -"},
        {none, "v1", "- v1"},
        {requested_digest, "v1", requested_digest + " v1"},
        {none, none, "MissingDigestAndTag: Missing image digest and tag"},
        {"sha256:zz", ".bad", "InvalidImageTag: Invalid image tag"},
        {requested_digest, ".bad", "InvalidImageTag: Invalid image tag"},
        {none, "", "InvalidImageTag: Invalid image tag"},
        {"sha256:zz", "v1", "InvalidImageDigest: Invalid image digest"},
        {"", none, "InvalidImageDigest: Invalid image digest"},
    };
    for (const auto& c : cases) {
        const RequestedImage requested{c.digest, c.tag};
        const auto outcome = requested.identify();
        EXPECT_EQ(identified_shown(outcome), c.expected)
            << c.digest.value_or("-") << " " << c.tag.value_or("-");
        // The request must come back as sent, including the member that was not at fault.
        if (const auto* failure = std::get_if<ImageFailure>(&outcome)) {
            EXPECT_EQ(failure->image_id, requested);
        }
    }
    // The printed line is built from tag() and digest(), so the stored alternative itself is
    // checked once here.
    const RequestedImage both{requested_digest, "v1"};
    EXPECT_TRUE(std::holds_alternative<IdentifiedImage::DigestAndTag>(
        std::get<IdentifiedImage>(both.identify()).shape));
}

// The same region and name appear in three forms. The URI is the path with "localhost:5000/" in
// front, while the ARN carries the account, which the other two leave out.
TEST(EcrRepository, PathArnAndUriFromRegionAndName) {
    const Region region("us-east-1");
    const auto name = RepositoryName::parse("team/app");
    EXPECT_EQ(repository_arn(region, "000000000000", name),
              "arn:aws:ecr:us-east-1:000000000000:repository/team/app");
    EXPECT_EQ(repository_uri(5000, region, name), "localhost:5000/us-east-1/team/app");
    // The fields are filled by position, so this list has to follow the order in which Repository
    // declares them.
    const Repository repository{name,
                                region,
                                "000000000000",
                                repository_arn(region, "000000000000", name),
                                repository_uri(5000, region, name),
                                TagMutability(),
                                false,
                                Encryption(),
                                {},
                                std::nullopt,
                                std::nullopt,
                                {}};
    EXPECT_EQ(repository.path(), "us-east-1/team/app");
}

}  // namespace
}  // namespace quoravin::models::ecr
