/*
 * Checks `deletes_version` against hand-built requests, covering its DELETE branch by query
 * parameters and its POST branch by the MFA header and the XML body.
 */
#include "routes/s3/versioning.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::s3::versioning {
namespace {

TEST(VersionDeletes, WhichRequestsDeleteAVersion) {
    // Headers and body default to empty, so a case spells out only what decides its result.
    const auto call = [](std::string method, std::string path, models::request::Pairs query,
                         std::map<std::string, std::string> headers = {}, std::string body = {}) {
        AwsRequest request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.query = std::move(query);
        request.headers = std::move(headers);
        request.body = std::move(body);
        return request;
    };
    EXPECT_TRUE(deletes_version(call("DELETE", "/b/k", {{"versionId", ""}})));
    EXPECT_FALSE(deletes_version(call("DELETE", "/b/k", {})));
    // A repeated "versionId" and one combined with "tagging" both have the parameter, so it is the
    // classification as DeleteObject that fails here.
    EXPECT_FALSE(deletes_version(call("DELETE", "/b/k", {{"versionId", "1"}, {"versionId", "2"}})));
    EXPECT_FALSE(deletes_version(call("DELETE", "/b/k", {{"versionId", "1"}, {"tagging", ""}})));
    EXPECT_TRUE(deletes_version(call("POST", "/b", {{"delete", ""}}, {{"x-amz-mfa", "x 1"}})));
    EXPECT_TRUE(deletes_version(call("POST", "/b", {{"delete", ""}}, {},
                                     "<Delete><Object><Key>k</Key><VersionId>1</VersionId>"
                                     "</Object></Delete>")));
    EXPECT_FALSE(deletes_version(call("POST", "/b", {{"delete", ""}}, {},
                                      "<Delete><Object><Key>k</Key></Object></Delete>")));
    // The element is never closed, so the document cannot be read and its name does not count.
    EXPECT_FALSE(deletes_version(call("POST", "/b", {{"delete", ""}}, {}, "<VersionId>")));
}

}  // namespace
}  // namespace quoravin::routes::s3::versioning
