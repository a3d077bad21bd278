/*
 * Checks how workload image names are turned into local registry references, either by name only
 * (resolve) or fixed to a manifest digest (pin). The fixture puts one repository, team/app in
 * eu-west-1, in the catalog of an Ecr built on doubles; the rows then vary account, region, port
 * and suffix around it. Bodies written to the registry double matter only to pin, since resolve
 * does not read images. The container double's touched counter shows whether a call got as far as
 * the registry container.
 */
#include "services/ecr/resolution.hpp"

#include <gtest/gtest.h>

#include "services/ecr/ecr.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecr::resolution {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

// Holds the "@" too, so it can be appended to a repository name as a suffix. No test stores an
// image under it.
const std::string resolved_digest = "@sha256:" + std::string(64, 'a');

class EcrImagesTest : public ::testing::Test {
  protected:
    EcrImagesTest() {
        // Registered in one region only, which lets the tests tell a wrong region from a wrong
        // name.
        models::ecr::NewRepository created{
            RepositoryName::parse("team/app"), {}, {}, TagMutability::mutable_tags(), false};
        doubles.ecr->insert(doubles.ecr->repository_from(Region("eu-west-1"), created));
    }

    test_support::EcrDoubles doubles;
    // Must stay declared after doubles: members are initialized in declaration order, and this one
    // copies the shared Ecr from it.
    EcrImages images{doubles.ecr};
};

TEST_F(EcrImagesTest, EcrUrisOfThisAccountBecomeLocalRegistryReferences) {
    const std::string host = "123456789012.dkr.ecr.eu-west-1.amazonaws.com/";
    // Only the host part is rewritten: the region moves from the host name into the path, and the
    // tag, digest or empty suffix is carried over as it stands. No image is stored here, so these
    // rows also show that resolve does not check the tag or digest.
    const struct {
        std::string image;
        std::string expected;
    } rows[] = {
        {host + "team/app:stable", "localhost:5123/eu-west-1/team/app:stable"},
        {host + "team/app" + resolved_digest,
         "localhost:5123/eu-west-1/team/app" + resolved_digest},
        {host + "team/app", "localhost:5123/eu-west-1/team/app"},
        // The host with the port it answers on.
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com:443/team/app:stable",
         "localhost:5123/eu-west-1/team/app:stable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        EXPECT_EQ(images.resolve(row.image), row.expected);
    }
    // An ECR host's image opens its repository, which brings in the registry container; this is
    // the counterpart of the zero checks in the tests below.
    EXPECT_GT(doubles.containers->touched.load(), 0);
}

TEST_F(EcrImagesTest, TheRegistrysOwnPortUnderEitherLoopbackNameIsItsRepositoryUri) {
    const struct {
        std::string image;
        std::string expected;
    } rows[] = {
        {"127.0.0.1:5123/eu-west-1/team/app:1", "localhost:5123/eu-west-1/team/app:1"},
        {"127.0.0.1:5123/eu-west-1/team/app" + resolved_digest,
         "localhost:5123/eu-west-1/team/app" + resolved_digest},
        {"localhost:5123/eu-west-1/team/app", "localhost:5123/eu-west-1/team/app"},
        // Another port is another registry.
        {"127.0.0.1:5124/eu-west-1/team/app:1", "127.0.0.1:5124/eu-west-1/team/app:1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        EXPECT_EQ(images.resolve(row.image), row.expected);
    }
    // Pinned, it names the digest the tag names now, on the repository URI.
    doubles.registry->images["eu-west-1/team/app"]["1"] = R"({"n":1})";
    // Unlike resolve, pin reads the manifest, so the tag had to be stored first.
    EXPECT_EQ(images.pin("127.0.0.1:5123/eu-west-1/team/app:1"),
              "localhost:5123/eu-west-1/team/app@" + models::ecr::ImageDigest::of(R"({"n":1})"));
}

TEST_F(EcrImagesTest, OtherImagesPassThroughWithoutTouchingTheRegistry) {
    // The localhost:5123 name does belong to this registry, but its local name is the same text,
    // and resolve returns it without a catalog lookup or the container.
    for (const auto& image :
         std::vector<std::string>{"nginx:1", "public.ecr.aws/docker/library/nginx:1",
                                  "localhost:5123/eu-west-1/team/app:1",
                                  "quay.io/team/app@sha256:" + std::string(64, 'b'), "ubuntu"}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(images.resolve(image), image);
    }
    EXPECT_EQ(doubles.containers->touched.load(), 0);
}

TEST_F(EcrImagesTest, RefusesWhatTheLocalRegistryCannotServe) {
    const auto not_found = [](const std::string& name, const std::string& account) {
        return Refusal{"RepositoryNotFoundException",
                       "The repository with name '" + name +
                           "' does not exist in the registry with id '" + account + "'",
                       400};
    };
    // Each row fails at a different step: a repository absent from the URI's region, an unknown
    // name, another account, and an invalid name. The third is refused by comparing accounts,
    // although team/app exists here. The name is parsed before the account is compared, so
    // uppercase letters give the parameter error.
    const struct {
        std::string image;
        Refusal expected;
    } rows[] = {
        // The region comes from the URI: the repository lives in eu-west-1 only.
        {"123456789012.dkr.ecr.us-east-1.amazonaws.com/team/app:stable",
         not_found("team/app", "123456789012")},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com/team/other:1",
         not_found("team/other", "123456789012")},
        {"210987654321.dkr.ecr.eu-west-1.amazonaws.com/team/app:stable",
         not_found("team/app", "210987654321")},
        {"123456789012.dkr.ecr.eu-west-1.amazonaws.com/Team/App:stable",
         {"InvalidParameterException",
          "Invalid parameter at 'repositoryName' failed to satisfy constraint: 'must satisfy "
          "regular expression '(?:[a-z0-9]+(?:[._-][a-z0-9]+)*/)*[a-z0-9]+(?:[._-][a-z0-9]+)*''",
          400}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        EXPECT_EQ(refusal_of([&] { images.resolve(row.image); }), row.expected);
    }
    // None of these got as far as the registry container.
    EXPECT_EQ(doubles.containers->touched.load(), 0);
}

TEST_F(EcrImagesTest, PinningNamesTheDigestTheTagNamesNow) {
    const std::string host = "123456789012.dkr.ecr.eu-west-1.amazonaws.com/";
    const std::string repository = "localhost:5123/eu-west-1/team/app";
    // Stores a body under a tag, replacing what the tag held, and returns the digest that a pin
    // should then name.
    const auto put = [&](const std::string& tag, const std::string& body) {
        doubles.registry->images["eu-west-1/team/app"][tag] = body;
        return models::ecr::ImageDigest::of(body);
    };
    const auto first = put("stable", R"({"n":1})");
    put("latest", R"({"n":0})");
    const auto latest = models::ecr::ImageDigest::of(R"({"n":0})");
    // A name without a suffix is pinned to "latest", and a digest pins to itself once the registry
    // is found to hold it. In the last row the port is right, but the path has no region in front
    // of the repository, so the name passes through unchanged.
    const struct {
        std::string image;
        std::string expected;
    } rows[] = {
        {host + "team/app:stable", repository + "@" + first},
        {host + "team/app", repository + "@" + latest},
        {host + "team/app@" + first, repository + "@" + first},
        // The repository's own URI, as images are pushed to it.
        {repository + ":stable", repository + "@" + first},
        {repository, repository + "@" + latest},
        {repository + "@" + first, repository + "@" + first},
        {"nginx:1", "nginx:1"},
        {"localhost:5124/eu-west-1/team/app:stable", "localhost:5124/eu-west-1/team/app:stable"},
        {"localhost:5123/app:stable", "localhost:5123/app:stable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image);
        EXPECT_EQ(images.pin(row.image), row.expected);
    }
    // A later push of the tag changes what the next pin names.
    const auto second = put("stable", R"({"n":2})");
    // The same name gave the first digest a moment ago; a cached answer would fail here.
    EXPECT_EQ(images.pin(host + "team/app:stable"), repository + "@" + second);

    // The part of the image id that the request did not give is expected as the word null.
    const auto missing = [](const std::string& digest, const std::string& tag) {
        return Refusal{"ImageNotFoundException",
                       "The image with imageId {imageDigest:'" + digest + "', imageTag:'" + tag +
                           "'} does not exist within the repository with name 'team/app' in "
                           "the registry with id '123456789012'",
                       400};
    };
    EXPECT_EQ(refusal_of([&] { images.pin(host + "team/app:gone"); }), missing("null", "gone"));
    EXPECT_EQ(refusal_of([&] { images.pin(repository + ":gone"); }), missing("null", "gone"));
    // Here pin is stricter than resolve: a name on the registry's own port is looked up in the
    // catalog too, and team/app does not exist in us-east-1.
    EXPECT_EQ(refusal_of([&] { images.pin("localhost:5123/us-east-1/team/app:stable"); }).code,
              "RepositoryNotFoundException");
    // Dropping the first character removes the "@", since the message shows the bare digest.
    EXPECT_EQ(refusal_of([&] { images.pin(host + "team/app" + resolved_digest); }),
              missing(resolved_digest.substr(1), "null"));
    // Left for the end, as every pin that reads the registry fails from here on.
    doubles.registry->failing_reads = true;
    EXPECT_EQ(refusal_of([&] { images.pin(host + "team/app:stable"); }).code, "InternalFailure");
}

TEST_F(EcrImagesTest, RegistryThatDoesNotAnswerFailsTheResolution) {
    // The repository exists and the name is valid, so the only thing left to fail is waiting for
    // the registry container. The caller gets a 500 instead of a reference that could not be
    // pulled.
    doubles.probe->answering = false;
    const auto refusal = refusal_of(
        [&] { images.resolve("123456789012.dkr.ecr.eu-west-1.amazonaws.com/team/app:stable"); });
    EXPECT_EQ(refusal.code, "InternalFailure");
    EXPECT_EQ(refusal.status, 500);
}

}  // namespace
}  // namespace quoravin::services::ecr::resolution
