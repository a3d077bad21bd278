/*
 * Compares the list of operation names with what the classifier really returns, by trying a large
 * grid of requests and collecting each name it gives. The grid crosses methods, paths,
 * subresources, extra parameters and a copy header: 5 x 4 x 44 x 6 x 2, or 10,560 requests.
 * Refused combinations are skipped, and the two sets must then be equal. An operation recognised
 * by something outside the grid would look like a listed name that no request gives, so the grid
 * has to grow with the classifier.
 */
#include "routes/s3/operations.hpp"

#include <gtest/gtest.h>

#include <set>

#include "models/s3/operation.hpp"
#include "test_support/request_line.hpp"

namespace quoravin::routes::s3 {
namespace {

// Every name the classification can give is listed, and every listed name is given by some
// request: the registry names exactly what the endpoint recognises.
TEST(S3Operations, ListExactlyTheNamesClassifyGives) {
    // The empty entry stands for a request without a subresource, which is how the plain bucket
    // and object operations are reached.
    const std::vector<std::string> subresources = {"",
                                                   "abac",
                                                   "accelerate",
                                                   "acl",
                                                   "analytics",
                                                   "annotation",
                                                   "annotations",
                                                   "attributes",
                                                   "cors",
                                                   "delete",
                                                   "encryption",
                                                   "intelligent-tiering",
                                                   "inventory",
                                                   "legal-hold",
                                                   "lifecycle",
                                                   "location",
                                                   "logging",
                                                   "metadata",
                                                   "metadataAnnotationTable",
                                                   "metadataConfiguration",
                                                   "metadataInventoryTable",
                                                   "metadataJournalTable",
                                                   "metadataTable",
                                                   "metrics",
                                                   "notification",
                                                   "object-lock",
                                                   "ownershipControls",
                                                   "policy",
                                                   "policyStatus",
                                                   "publicAccessBlock",
                                                   "renameObject",
                                                   "replication",
                                                   "requestPayment",
                                                   "restore",
                                                   "retention",
                                                   "select",
                                                   "session",
                                                   "tagging",
                                                   "torrent",
                                                   "uploadId",
                                                   "uploads",
                                                   "versioning",
                                                   "versions",
                                                   "website"};
    // Parameters that can change the operation when joined to a subresource: "uploadId" with
    // "&partNumber=1" makes "uploadId&partNumber=1", the query of a part upload.
    const std::vector<std::string> extras = {"",
                                             "&id=1",
                                             "&annotationName=n",
                                             "&partNumber=1",
                                             "&list-type=2",
                                             "&max-directory-buckets=1"};
    // The set holds views, so it relies on the classifier's names outliving the temporary result
    // each one is read from.
    std::set<std::string_view> given;
    for (const std::string method : {"GET", "PUT", "POST", "DELETE", "HEAD"}) {
        // The service root, a bucket, an object and the fixed path of an Object Lambda response,
        // one for each kind of target.
        for (const std::string path : {"/", "/b", "/b/k", "/WriteGetObjectResponse"}) {
            for (const auto& subresource : subresources) {
                for (const auto& extra : extras) {
                    for (const bool copy : {false, true}) {
                        auto query = subresource + extra;
                        // Without a subresource the extra would start the query with a stray "&",
                        // so "&id=1" becomes "id=1", while "acl&id=1" stays as it is.
                        if (!query.empty() && query[0] == '&') query.erase(0, 1);
                        // The "?" is added only when a query follows, so the bare case reads "GET
                        // /b".
                        auto line = method + " " + path + (query.empty() ? "" : "?" + query);
                        std::map<std::string, std::string> headers;
                        // In S3 this header turns a put into a copy, so each request line is tried
                        // both with and without it.
                        if (copy) headers["x-amz-copy-source"] = "/s/k";
                        try {
                            // Many combinations are not valid requests and throw AwsError; they
                            // add no name. An exception of another type is not caught and fails
                            // the test.
                            given.insert(models::s3::operation::classify(
                                             test_support::request(line, headers))
                                             .name);
                        } catch (const AwsError&) {
                        }
                    }
                }
            }
        }
    }
    const std::set<std::string_view> listed(operations::names.begin(), operations::names.end());
    // A fixed count, to be changed whenever an operation is added or removed. Less the three
    // answered apart, it leaves the 109 rows of the operation table.
    EXPECT_EQ(operations::names.size(), 112u);
    // The set drops repeats, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(listed.size(), operations::names.size());
    EXPECT_EQ(given, listed);
}

}  // namespace
}  // namespace quoravin::routes::s3
