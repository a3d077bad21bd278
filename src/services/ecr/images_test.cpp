/*
 * Checks how image manifests become ECR image details, media types and refusals, first with the
 * free functions alone and then through an Ecr service built on test doubles. The free functions
 * get literal manifest bodies and registry error codes. The fixture tests write tag-to-body maps
 * into the registry double under "{region}/{name}", then read them back through locate and
 * image_details. Expected digests are computed from the same bodies, so no digest is spelled out.
 * Switching the double to failing reads comes last in a test, since later reads would be refused
 * too.
 */
#include "services/ecr/images.hpp"

#include <gtest/gtest.h>

#include "services/ecr/ecr.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecr::images {
namespace {

using models::ecr::ImageDigest;
using models::ecr::NewImage;
using models::ecr::RequestedImage;
using test_support::Refusal;
using test_support::refusal_of;

Manifest manifest_of(std::string body) {
    // Braced initializers are evaluated left to right, so the digest is taken from the body before
    // the last member moves it away.
    return Manifest{ImageDigest::of(body), "application/vnd.oci.image.manifest.v1+json",
                    std::move(body)};
}

TEST(EcrImages, DetailOfSumsTheLayersOrTheManifests) {
    struct Case {
        std::string body;
        std::uint64_t size;
        std::optional<std::string> artifact;
    };
    // Only whole, non-negative sizes inside an array of objects count. In the first row 10 + 20
    // gives 30: the 5.5 is skipped and the config's 99 is not added. In the third, "layers" is an
    // object rather than an array, so the sum falls back to "manifests" and gives 4. In the
    // fourth, -3, the string "6" and the bare 3 are skipped, leaving 2. A body that is not JSON
    // gives size 0 and no artifact type instead of an error.
    const std::vector<Case> cases{
        {R"({"config":{"mediaType":"application/vnd.oci.image.config.v1+json","size":99},
             "layers":[{"size":10},{"size":20},{"size":5.5}]})",
         30, "application/vnd.oci.image.config.v1+json"},
        {R"({"manifests":[{"size":7},{"size":8}]})", 15, std::nullopt},
        {R"({"layers":{"size":1},"manifests":[{"size":4}]})", 4, std::nullopt},
        {R"({"layers":[{"size":-3},{"size":"6"},{"size":2},3]})", 2, std::nullopt},
        {R"({"config":{"mediaType":7}})", 0, std::nullopt},
        {"not json", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto manifest = manifest_of(c.body);
        const auto detail = detail_of(manifest);
        EXPECT_EQ(detail.image_digest, manifest.digest);
        EXPECT_EQ(detail.manifest_media_type, manifest.media_type);
        // A manifest does not know its tags; detail_with_tags adds them from a listing.
        EXPECT_TRUE(detail.image_tags.empty());
        EXPECT_EQ(detail.image_size_in_bytes, c.size);
        EXPECT_EQ(detail.artifact_media_type, c.artifact);
    }
}

TEST(EcrImages, MediaTypeOfChecksTheJsonFirst) {
    const Refusal bad_json{"InvalidParameterException",
                           "Invalid parameter at 'imageManifest' failed to satisfy constraint: "
                           "'Invalid JSON syntax'",
                           400};
    const Refusal unknown{"InvalidParameterException",
                          "Invalid parameter at 'imageManifestMediaType' failed to satisfy "
                          "constraint: 'The manifest media type could not be determined'",
                          400};
    struct Case {
        std::string manifest;
        std::optional<std::string> given;
        // The media type on success, or the whole refusal; the loop picks its check by which
        // alternative is held.
        std::variant<std::string, Refusal> expected;
    };
    // Broken JSON is refused even when the request gives a media type, so the syntax check cannot
    // be bypassed. With valid JSON the given type wins over the manifest's own: "c/d" over "a/b".
    // A "mediaType" that is not a string, or a document that is not an object, such as "[]",
    // counts as undetermined.
    const std::vector<Case> cases{
        {"{nope", std::nullopt, bad_json},
        {"{nope", "application/vnd.oci.image.manifest.v1+json", bad_json},
        {R"({"mediaType":"a/b"})", "c/d", std::string("c/d")},
        {R"({"mediaType":"a/b"})", std::nullopt, std::string("a/b")},
        {R"({"mediaType":5})", std::nullopt, unknown},
        {"[]", std::nullopt, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        const NewImage image{c.manifest, c.given, std::nullopt, std::nullopt};
        if (const auto* type = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(media_type_of(image), *type);
        } else {
            EXPECT_EQ(refusal_of([&] { media_type_of(image); }), std::get<Refusal>(c.expected));
        }
    }
}

TEST(EcrImages, RejectedNamesMissingBlobsAsLayers) {
    // rejected returns the error and leaves throwing to its caller, hence the throw inside the
    // lambda.
    EXPECT_EQ(refusal_of([] { throw rejected("BLOB_UNKNOWN", "blob unknown"); }),
              (Refusal{"LayersNotFoundException",
                       "The image layers referenced by the manifest were not found: blob unknown",
                       400}));
    EXPECT_EQ(refusal_of([] { throw rejected("MANIFEST_BLOB_UNKNOWN", "x"); }).code,
              "LayersNotFoundException");
    // Codes other than the two for missing blobs are reported as an invalid parameter, with the
    // registry's own code kept in the message.
    EXPECT_EQ(refusal_of([] { throw rejected("MANIFEST_INVALID", "bad"); }),
              (Refusal{"InvalidParameterException",
                       "The registry rejected the manifest (MANIFEST_INVALID): bad", 400}));
}

class EcrImagesOfRegistry : public ::testing::Test {
  protected:
    // Builds the record without inserting it in the catalog: locate and image_details are handed
    // the Repository itself. Its region and name must match the "us-east-1/app" key under which
    // the tests store images.
    Repository repository() const {
        return doubles.ecr->repository_from(
            Region("us-east-1"),
            {RepositoryName::parse("app"), {}, {}, TagMutability::mutable_tags(), false});
    }

    test_support::EcrDoubles doubles;
    // The two bodies differ only in layer size, which is enough to give them different digests and
    // lets a detail be recognized by its size of 1 or 2.
    const std::string one = R"({"layers":[{"size":1}]})";
    const std::string two = R"({"layers":[{"size":2}]})";
};

TEST_F(EcrImagesOfRegistry, LocateComparesTagAndDigest) {
    doubles.registry->images["us-east-1/app"] = {{"a", one}, {"b", two}};
    const auto digest_one = ImageDigest::of(one);
    struct Case {
        RequestedImage requested;
        std::string outcome;  // "found {digest} {tag}" or "{code}: {reason}"
    };
    // When both tag and digest are given they must name the same image: "b" holds the second body,
    // so pairing it with the first digest is a mismatch, not a missing image. A digest in
    // uppercase hex is simply not found, while a tag containing a space is refused as malformed.
    const std::vector<Case> cases{
        {{std::nullopt, "a"}, "found " + digest_one + " a"},
        {{digest_one, std::nullopt}, "found " + digest_one + " -"},
        {{digest_one, "a"}, "found " + digest_one + " a"},
        {{digest_one, "b"}, "ImageTagDoesNotMatchDigest: Image tag does not match digest"},
        {{std::nullopt, "zz"}, "ImageNotFound: Requested image not found"},
        {{"sha256:" + std::string(64, 'A'), std::nullopt}, "ImageNotFound: Requested image not found"},
        {{std::nullopt, std::nullopt}, "MissingDigestAndTag: Missing image digest and tag"},
        {{std::nullopt, "bad tag"}, "InvalidImageTag: Invalid image tag"},
    };
    for (const auto& c : cases) {
        const auto located = doubles.ecr->locate(repository(), c.requested);
        std::string outcome;
        if (const auto* found = located.found()) {
            // The "-" marks a find without a tag: a request by digest alone reports none, even
            // though "a" names that image.
            outcome = "found " + located.id().image_digest + " " + found->tag.value_or("-");
        } else {
            outcome = located.failure()->failure_code + ": " + located.failure()->failure_reason;
            // The failure carries the request exactly as asked, which image_not_found later
            // prints.
            EXPECT_EQ(located.failure()->image_id, c.requested);
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    // A registry that fails is thrown as an error, not returned as a failure of the one image;
    // otherwise an outage would read as a missing image.
    doubles.registry->failing_reads = true;
    EXPECT_EQ(refusal_of([&] { doubles.ecr->locate(repository(), {std::nullopt, "a"}); }),
              (Refusal{"InternalFailure", "registry request failed: refused", 500}));
}

TEST_F(EcrImagesOfRegistry, DetailsGroupTagsByDigestInTagOrder) {
    // More tags than fetches in flight: the merge still follows the registry's tag order.
    std::map<std::string, std::string> tagged;
    // Tags run from t100 to t119, so all have three digits and text order equals numeric order.
    // Every i with i % 3 == 1 (1, 4, ... 19) holds the second body: 7 tags, against 13 for the
    // first.
    for (int i = 0; i < 20; ++i) {
        tagged["t" + std::to_string(100 + i)] = i % 3 == 1 ? two : one;
    }
    doubles.registry->images["us-east-1/app"] = tagged;
    const auto details = doubles.ecr->image_details(repository());
    // Fatal on purpose, because the code below indexes both entries.
    ASSERT_EQ(details.size(), 2u);
    std::vector<std::vector<std::string>> expected(2);
    // The map iterates in tag order, and t100 holds the first body, so that digest is met first
    // and its detail is expected at index 0.
    for (const auto& held : tagged) expected[held.second == one ? 0 : 1].push_back(held.first);
    for (std::size_t at = 0; at < 2; ++at) {
        std::vector<std::string> tags;
        for (const auto& tag : details[at].image_tags) tags.push_back(tag.as_str());
        EXPECT_EQ(tags, expected[at]);
    }
    EXPECT_EQ(details[0].image_digest, ImageDigest::of(one));
    EXPECT_EQ(details[1].image_size_in_bytes, 2u);
    // Tags are matched by digest: the second body gets back its full listed detail, while "{}",
    // whose digest is not in the listing, gets no tags.
    EXPECT_EQ(detail_with_tags(manifest_of(two), details), details[1]);
    EXPECT_TRUE(detail_with_tags(manifest_of("{}"), details).image_tags.empty());
    doubles.registry->failing_reads = true;
    EXPECT_EQ(refusal_of([&] { doubles.ecr->image_details(repository()); }).status, 500);
}

TEST_F(EcrImagesOfRegistry, ImageNotFoundWritesNullForWhatWasNotAsked) {
    const auto name = RepositoryName::parse("app");
    // Begins with the quote that closes the imageTag value, so each expectation can end in the tag
    // or in null.
    const std::string tail =
        "'} does not exist within the repository with name 'app' in the registry with id "
        "'123456789012'";
    EXPECT_EQ(refusal_of([&] {
                  throw doubles.ecr->image_not_found(
                      name, {{std::nullopt, "v9"}, "ImageNotFound", "Requested image not found"});
              }),
              (Refusal{"ImageNotFoundException",
                       "The image with imageId {imageDigest:'null', imageTag:'v9" + tail, 400}));
    EXPECT_EQ(refusal_of([&] {
                  throw doubles.ecr->image_not_found(
                      name, {{"sha256:ab", std::nullopt}, "ImageNotFound", "x"});
              }).message,
              "The image with imageId {imageDigest:'sha256:ab', imageTag:'null" + tail);
    // This failure code is not reported as a missing image: it becomes an invalid parameter whose
    // message is the bare reason, without the image id.
    EXPECT_EQ(refusal_of([&] {
                  throw doubles.ecr->image_not_found(
                      name, {{"sha256:ab", "v1"}, "ImageTagDoesNotMatchDigest",
                             "Image tag does not match digest"});
              }),
              (Refusal{"InvalidParameterException", "Image tag does not match digest", 400}));
}

}  // namespace
}  // namespace quoravin::services::ecr::images
