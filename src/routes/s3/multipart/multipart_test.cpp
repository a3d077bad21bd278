/*
 * Runs the multipart routes in-process, with an in-memory catalog, a test object store and a
 * hand-moved clock behind a real service object. The fixture sends requests through route() as the
 * server would, while the listings and the argument parsers are also called directly. Replies are
 * checked by searching their XML text, and errors by comparing the text that outcome() makes of
 * them. Most tests build on ids taken from earlier replies, so the order of the calls inside a
 * test matters.
 */
#include "routes/s3/multipart/multipart.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::routes::s3::multipart {
namespace {

using services::s3::S3;

using services::s3::testing::outcome;

// outcome() joins the error's code, status and message with spaces, and answers "passed" when
// nothing was thrown, so one string checks all three parts.
const std::string kInvalid = "InvalidArgument 400 Invalid multipart argument";
const std::string kMalformed = "MalformedXML 400 Malformed XML";
const std::string kRefused = "NotImplemented 501 Operation is not supported";

// GoogleTest constructs the fixture anew for each test, so uploads and clock changes do not carry
// over from one test to the next.
struct MultipartRoutes : ::testing::Test {
    MultipartRoutes()
        : catalog(std::make_shared<services::s3::testing::MemoryCatalog>()),
          clock(std::make_shared<services::clock::ManualClock>()),
          s3(S3::with_limits(
              S3::persistent(std::make_shared<services::s3::testing::TestObjects>(true), catalog,
                             std::make_shared<services::ids::RandomIds>(), clock),
              {})) {
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
    }

    // Takes the query in its form-encoded spelling and the key already decoded, which is how
    // route() expects the key. An AwsError passes through to the caller, so refusals are tested by
    // wrapping this call in outcome().
    AwsResponse send(std::string method, std::string query,
                     std::map<std::string, std::string> headers = {}, std::string body = {},
                     std::string key = "k") {
        AwsRequest request;
        request.method = std::move(method);
        request.path = "/bkt/" + key;
        request.query = models::query::decode_form(query);
        request.headers = std::move(headers);
        request.body = std::move(body);
        return route(*s3, request, "bkt", key);
    }
    // Starts an upload and cuts its id out of the reply. The 10 is the length of the opening tag,
    // so the reply must be a successful one that holds the element.
    std::string create(std::string key = "k", std::map<std::string, std::string> headers = {}) {
        const auto reply = send("POST", "uploads", std::move(headers), {}, key);
        const std::string body = reply.body.str();
        const auto start = body.find("<UploadId>") + 10;
        return body.substr(start, body.find("</UploadId>") - start);
    }
    // Goes straight to list_uploads because route() handles a single key and refuses GET with
    // "uploads", as one of the cases below checks.
    std::string list(const std::string& query) {
        return list_uploads(*s3, models::query::decode_form(query), "bkt").body.str();
    }

    // The catalog and the clock must stay declared before s3: members are initialized in
    // declaration order, and the constructor hands both to the service. The test keeps its own
    // pointers so that it can make saves fail or move time while the service is in use.
    std::shared_ptr<services::s3::testing::MemoryCatalog> catalog;
    std::shared_ptr<services::clock::ManualClock> clock;
    std::unique_ptr<S3> s3;
};

// The texts of every `element` in `xml`, in order.
std::vector<std::string> all(const std::string& xml, const std::string& element) {
    // A plain text search, not a parser: it finds the exact opening tag at whatever depth, skips
    // tags with attributes or of the form <X/>, and leaves entities such as &quot; as they are.
    // That depth blindness is why "Prefix" below yields both the echoed prefix and the grouped
    // ones.
    std::vector<std::string> found;
    const std::string open = "<" + element + ">", close = "</" + element + ">";
    for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const auto start = at + open.size();
        found.push_back(xml.substr(start, xml.find(close, start) - start));
    }
    return found;
}

TEST(CompletionDocument, Reader) {
    const auto parts = [](std::string inner) {
        // Wraps the parts in a root with the S3 namespace. The completion tests further down send
        // the same root without a namespace, so both spellings are covered.
        return "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
               inner + "</CompleteMultipartUpload>";
    };
    // Label, document and expected outcome. The rows pin some less obvious choices: children of
    // Part come in either order, comments are skipped, an ETag nested in another child still
    // counts, and an unsupported checksum element is a 501 while a repeated supported one is a
    // 400.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"two parts",
         parts("<Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag></Part>"
               "<!-- c --><Part><ETag>b</ETag><PartNumber>+2</PartNumber></Part>"),
         "passed"},
        {"nested ETag", parts("<Part><PartNumber>1</PartNumber><X><ETag>e</ETag></X></Part>"),
         "passed"},
        {"other root", "<Complete><Part/></Complete>", kMalformed},
        {"other child", parts("<Parts/>"), kMalformed},
        {"no number", parts("<Part><ETag>e</ETag></Part>"), kMalformed},
        {"number too big", parts("<Part><PartNumber>65536</PartNumber><ETag>e</ETag></Part>"),
         kMalformed},
        {"no ETag", parts("<Part><PartNumber>1</PartNumber></Part>"), kMalformed},
        {"empty ETag", parts("<Part><PartNumber>1</PartNumber><ETag/></Part>"), kMalformed},
        {"CRC32C element",
         parts("<Part><PartNumber>1</PartNumber><ETag>e</ETag><ChecksumCRC32C>x</ChecksumCRC32C>"
               "</Part>"),
         kRefused},
        {"bare Checksum element",
         parts("<Part><PartNumber>1</PartNumber><ETag>e</ETag><Checksum>x</Checksum></Part>"),
         kRefused},
        {"repeated checksum",
         parts("<Part><PartNumber>1</PartNumber><ETag>e</ETag><ChecksumCRC32>a</ChecksumCRC32>"
               "<ChecksumCRC32>a</ChecksumCRC32></Part>"),
         kMalformed},
        {"not XML", "<CompleteMultipartUpload>", kMalformed},
    };
    for (const auto& [label, document, expected] : cases) {
        EXPECT_EQ(outcome([&] { read_completion(document); }), expected) << label;
    }
    // Part number 2 appears twice on purpose. Both entries stay in the parts list in document
    // order with their quotes, but the checksums are keyed by number and the later part replaces
    // the earlier one, so the CRC32 value "c1" is gone and just the SHA256 value remains.
    const auto read = read_completion(
        parts("<Part><PartNumber>2</PartNumber><ETag>\"x\"</ETag><ChecksumCRC32>c1</ChecksumCRC32>"
              "</Part><Part><PartNumber>2</PartNumber><ETag>\"y\"</ETag>"
              "<ChecksumSHA256>s</ChecksumSHA256></Part>"));
    EXPECT_EQ(read.parts,
              (std::vector<services::s3::multipart::CompletedPart>{{2, "\"x\""}, {2, "\"y\""}}));
    EXPECT_EQ(read.part_checksums.at(2),
              (services::s3::multipart::ChecksumMap{{"x-amz-checksum-sha256", "s"}}));
}

// The parser accepts 0 and 65535 because it checks the 16-bit form alone. The range of valid part
// numbers is enforced later with another message, as the cases for 0 and 10001 in the next test
// show.
TEST(MultipartArguments, PartNumbersAndLimits) {
    EXPECT_EQ(part_number("+7"), 7);
    EXPECT_EQ(part_number("0"), 0);
    EXPECT_EQ(part_number("65535"), 65535);
    for (const char* bad : {"65536", "-1", "", "+", "abc", "1.0", "++1"}) {
        EXPECT_EQ(part_number(bad), std::nullopt) << bad;
    }
    const auto page = [](const std::string& query) {
        return limit(models::query::decode_form(query), "max-uploads");
    };
    EXPECT_EQ(page(""), 1000u);
    EXPECT_EQ(page("max-uploads=5000"), 1000u);
    // %2B decodes to "+", which the limit accepts as a sign. A bare "+" in a form-encoded query
    // would decode to a space instead.
    EXPECT_EQ(page("max-uploads=%2B3"), 3u);
    // With a repeated name the first value counts, and 0 is a real page size rather than a request
    // for the default.
    EXPECT_EQ(page("max-uploads=0&max-uploads=7"), 0u);
    // The last value does not fit in 64 bits. It is an error and is not capped at 1000, unlike
    // 5000 above.
    for (const char* bad :
         {"max-uploads=-1", "max-uploads=", "max-uploads=x", "max-uploads=99999999999999999999"}) {
        EXPECT_EQ(outcome([&] { page(bad); }), kInvalid) << bad;
    }
}

// The upload on "k" negotiates no checksum and already has a part, so that a refused request would
// have something to damage.
TEST_F(MultipartRoutes, BadInputStoresNothing) {
    const std::string id = create();
    send("PUT", "partNumber=1&uploadId=" + id, {}, "one");
    // This upload negotiates CRC32, which the two cases about a differing part checksum need.
    // Without a negotiated algorithm the route does not compare them.
    const auto crc = create("c", {{"x-amz-checksum-algorithm", "CRC32"}});
    // Label, method, key, query, headers and expected error. The completion cases send an empty
    // body, so their expected errors also show that headers are judged before the document is
    // read. For the object size, 100 is a valid number for an unsupported feature and gives 501,
    // while 5497558138881 is one above the limit and gives 400.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string,
                                 std::map<std::string, std::string>, std::string>>
        cases = {
            {"part number abc", "PUT", "k", "partNumber=abc&uploadId=" + id, {}, kInvalid},
            {"part number missing", "PUT", "k", "uploadId=" + id, {}, kInvalid},
            {"part number 0",
             "PUT",
             "k",
             "partNumber=0&uploadId=" + id,
             {},
             "InvalidArgument 400 Invalid part number"},
            {"part number 10001",
             "PUT",
             "k",
             "partNumber=10001&uploadId=" + id,
             {},
             "InvalidArgument 400 Invalid part number"},
            {"type without algorithm",
             "POST",
             "k",
             "uploads",
             {{"x-amz-checksum-type", "COMPOSITE"}},
             kInvalid},
            {"CRC32C",
             "POST",
             "k",
             "uploads",
             {{"x-amz-checksum-algorithm", "CRC32C"}},
             "NotImplemented 501 Checksum algorithm is not supported"},
            {"SHA256 with FULL_OBJECT",
             "POST",
             "k",
             "uploads",
             {{"x-amz-checksum-algorithm", "SHA256"}, {"x-amz-checksum-type", "FULL_OBJECT"}},
             "InvalidRequest 400 Invalid checksum type for algorithm"},
            {"another checksum on a part",
             "PUT",
             "c",
             "partNumber=1&uploadId=" + crc,
             {{"x-amz-checksum-sha256", "x"}},
             kInvalid},
            {"another SDK algorithm",
             "PUT",
             "c",
             "partNumber=1&uploadId=" + crc,
             {{"x-amz-sdk-checksum-algorithm", "crc32"}},
             kInvalid},
            {"object size",
             "POST",
             "k",
             "uploadId=" + id,
             {{"x-amz-mp-object-size", "100"}},
             kRefused},
            {"object size too big",
             "POST",
             "k",
             "uploadId=" + id,
             {{"x-amz-mp-object-size", "5497558138881"}},
             kInvalid},
            {"checksum type without negotiation",
             "POST",
             "k",
             "uploadId=" + id,
             {{"x-amz-checksum-type", "COMPOSITE"}},
             kInvalid},
            {"unlisted checksum on completion",
             "POST",
             "k",
             "uploadId=" + id,
             {{"x-amz-checksum-crc32c", "x"}},
             kRefused},
            {"SSE-C",
             "PUT",
             "k",
             "partNumber=2&uploadId=" + id,
             {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}},
             kRefused},
            {"HEAD", "HEAD", "k", "uploadId=" + id, {}, kRefused},
            {"GET uploads", "GET", "k", "uploads", {}, kRefused},
            {"copy source without key",
             "PUT",
             "k",
             "partNumber=2&uploadId=" + id,
             {{"x-amz-copy-source", "/bkt"}},
             kInvalid},
            {"copy source with partNumber",
             "PUT",
             "k",
             "partNumber=2&uploadId=" + id,
             {{"x-amz-copy-source", "/bkt/k?partNumber=1"}},
             kInvalid},
            {"copy source with two pairs",
             "PUT",
             "k",
             "partNumber=2&uploadId=" + id,
             {{"x-amz-copy-source", "/bkt/k?versionId=a&versionId=b"}},
             kInvalid},
        };
    // Taken once both uploads and the part exist, so the comparison at the end covers just what
    // the refused requests did.
    const auto before = s3->bucket("bkt");
    for (const auto& [label, method, key, query, headers, expected] : cases) {
        EXPECT_EQ(outcome([&] { send(method, query, headers, {}, key); }), expected) << label;
    }
    const auto after = s3->bucket("bkt");
    // An equal count shows that the refused creations left no upload behind, and the next check
    // that the first upload still has its original content.
    EXPECT_EQ(after->uploads.size(), before->uploads.size());
    EXPECT_EQ(*after->uploads.find(id)->get(), *before->uploads.find(id)->get());
    // None of the refused completions produced an object.
    EXPECT_TRUE(after->objects.empty());
}

TEST_F(MultipartRoutes, CreateNegotiatesAndCompletionFailureOfTheServerIsA200) {
    // No checksum type is sent, so the FULL_OBJECT in the reply is the default for CRC64NVME.
    const auto reply = send("POST", "uploads",
                            {{"x-amz-checksum-algorithm", "CRC64NVME"},
                             {std::string(models::request::verified_arn_header),
                              "arn:aws:iam::123456789012:user/dev/alice"}});
    EXPECT_EQ(reply.header("x-amz-checksum-type"), "FULL_OBJECT");
    const auto id = all(reply.body.str(), "UploadId").at(0);
    // The empty pairs stand for a request without markers or page size. The listing shows the ARN
    // recorded at creation as the initiator's ID and the text after its last slash, "alice", as
    // the display name.
    const auto listed = list_parts(*s3, {}, "bkt", "k", id).body.str();
    EXPECT_EQ(all(listed, "ID").at(0), "arn:aws:iam::123456789012:user/dev/alice");
    EXPECT_EQ(all(listed, "DisplayName").at(0), "alice");

    const std::string plain = create();
    const auto part = send("PUT", "partNumber=1&uploadId=" + plain, {}, "body");
    // The ETag has to come from the part's reply, since completion names each part by number and
    // ETag.
    const std::string document = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" +
                                 *part.header("etag") + "</ETag></Part></CompleteMultipartUpload>";
    // Makes the catalog's save fail while completing. The client then sees status 200 and must
    // read the Error document to learn of the failure.
    catalog->fail_saves = true;
    const auto failed = send("POST", "uploadId=" + plain, {}, document);
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(all(failed.body.str(), "Code").at(0), "InternalFailure");
    EXPECT_EQ(all(failed.body.str(), "Key").at(0), "k");
    catalog->fail_saves = false;
    // The same id and document succeed once saving works again, so a failed completion has to
    // leave the upload and its parts in place for a retry.
    const auto done = send("POST", "uploadId=" + plain, {}, document);
    EXPECT_EQ(all(done.body.str(), "Location").at(0), "/bkt/k");
    // The ETag of a completed upload ends in a dash and the number of parts, here 1. Its closing
    // quote shows up as &quot; because the search helper does not unescape XML.
    EXPECT_TRUE(all(done.body.str(), "ETag").at(0).ends_with("-1&quot;"));
}

TEST_F(MultipartRoutes, CompletionLocationIsTheObjectsUrlInTheRequestsAddressing) {
    // Space, slash and plus each need encoding in the URL, as %20, %2F and %2B.
    const std::string key = "a b/c+d";
    const std::string secure(models::request::secure_transport_header);
    // Completion headers and the Location they lead to: path alone without a host, bucket in the
    // path for a plain host, and no bucket in the path when the host already names it.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{}, "/bkt/a%20b%2Fc%2Bd"},
        {{{"host", "127.0.0.1:4566"}}, "http://127.0.0.1:4566/bkt/a%20b%2Fc%2Bd"},
        {{{"host", "bkt.s3.localhost:4566"}, {secure, "true"}},
         "https://bkt.s3.localhost:4566/a%20b%2Fc%2Bd"},
    };
    // Each case completes an upload of its own. The headers go on the completion request, the one
    // that answers with a Location.
    for (const auto& [headers, expected] : cases) {
        const auto id = create(key);
        const auto part = send("PUT", "partNumber=1&uploadId=" + id, {}, "body", key);
        const auto done =
            send("POST", "uploadId=" + id, headers,
                 "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" +
                     *part.header("etag") + "</ETag></Part></CompleteMultipartUpload>",
                 key);
        EXPECT_EQ(all(done.body.str(), "Location").at(0), expected);
    }
}

TEST_F(MultipartRoutes, PartCopyReadsTheSourceRangeAfterItsConditions) {
    // Ten bytes above 5 MiB, because a copy range is refused for a source of 5 MiB or less. The
    // size is 5242890, so the last valid offset is 5242889.
    std::string source(5 * 1048576 + 10, 's');
    source.replace(5 * 1048576, 10, "0123456789");
    const auto stored = s3->objects().put_object("bkt", "dir/src", source, {}, {});
    s3->objects().put_object("bkt", "small", "tiny", {}, {});
    const std::string id = create();
    // All copies aim at part 1, so a refused copy that stored something would show up as a changed
    // part in the final listing.
    const auto copy = [&](std::map<std::string, std::string> headers) {
        return outcome([&] { send("PUT", "partNumber=1&uploadId=" + id, std::move(headers)); });
    };
    // The encoded slash is decoded before bucket and key are split, giving "bkt" and "dir/src".
    // The range includes both ends: 5242882 to 5242885 is four bytes.
    EXPECT_EQ(copy({{"x-amz-copy-source", "/bkt/dir%2Fsrc"},
                    {"x-amz-copy-source-range", "bytes=5242882-5242885"}}),
              "passed");
    EXPECT_EQ(all(list_parts(*s3, {}, "bkt", "k", id).body.str(), "Size").at(0), "4");
    // Label, copy headers and expected error. The range past the end stops at 5242890, just one
    // byte too far, and is refused rather than shortened. These sources have no leading slash,
    // which is accepted as well.
    const std::vector<std::tuple<std::string, std::map<std::string, std::string>, std::string>>
        cases = {
            {"range on a small source",
             {{"x-amz-copy-source", "bkt/small"}, {"x-amz-copy-source-range", "bytes=0-1"}},
             kInvalid},
            {"range past the end",
             {{"x-amz-copy-source", "bkt/dir/src"}, {"x-amz-copy-source-range", "bytes=0-5242890"}},
             kInvalid},
            {"range backwards",
             {{"x-amz-copy-source", "bkt/dir/src"}, {"x-amz-copy-source-range", "bytes=9-2"}},
             kInvalid},
            {"if-match of another ETag",
             {{"x-amz-copy-source", "bkt/dir/src"}, {"x-amz-copy-source-if-match", "\"x\""}},
             "PreconditionFailed 412 Copy source precondition failed"},
            {"if-none-match of its ETag",
             {{"x-amz-copy-source", "bkt/dir/src"},
              {"x-amz-copy-source-if-none-match", stored->etag}},
             "PreconditionFailed 412 Copy source precondition failed"},
            {"missing version",
             {{"x-amz-copy-source", "bkt/dir/src?versionId=older"}},
             "NoSuchVersion 404 The specified version does not exist"},
        };
    for (const auto& [label, headers, expected] : cases) {
        EXPECT_EQ(copy(headers), expected) << label;
    }
    // Still the single four-byte part of the first copy, so none of the refused ones replaced it.
    const auto parts = list_parts(*s3, {}, "bkt", "k", id).body.str();
    EXPECT_EQ(all(parts, "PartNumber"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(all(parts, "Size").at(0), "4");
}

TEST_F(MultipartRoutes, UploadListingMarkersAndOrder) {
    // Three uploads of b (two at one time), one of a, two under photos/2024/ and one of photos/c.
    const auto b1 = create("b");
    // Gives b1 an earlier start than b2 and b3, which share one instant.
    clock->advance(std::chrono::seconds(1));
    const auto b2 = create("b");
    const auto b3 = create("b");
    const auto a = create("a");
    const auto x = create("photos/2024/x");
    const auto y = create("photos/2024/y");
    const auto c = create("photos/c");
    // Ids are random, so which of the two simultaneous uploads sorts first is known at run time
    // only.
    const auto later = b2 < b3 ? b3 : b2;
    const auto earlier = b2 < b3 ? b2 : b3;

    // Uploads sort by key, then by start time, then by id for equal times.
    EXPECT_EQ(all(list(""), "UploadId"),
              (std::vector<std::string>{a, b1, earlier, later, x, y, c}));
    // The page holds a and b1, and the next markers name the last upload returned, b1.
    const auto page = list("max-uploads=2");
    EXPECT_EQ(all(page, "IsTruncated").at(0), "true");
    EXPECT_EQ(all(page, "NextKeyMarker").at(0), "b");
    EXPECT_EQ(all(page, "NextUploadIdMarker").at(0), b1);
    // Markers are exclusive: after b1 come two more uploads of b and the three under photos/, five
    // in all.
    EXPECT_EQ(all(list("key-marker=b&upload-id-marker=" + b1), "Key").size(), 5u);
    EXPECT_EQ(all(list("key-marker=b&upload-id-marker=" + earlier), "UploadId").at(0), later);
    // A key marker alone skips all uploads of that key, not just the first.
    EXPECT_EQ(all(list("key-marker=b"), "Key"),
              (std::vector<std::string>{"photos/2024/x", "photos/2024/y", "photos/c"}));
    // This id belongs to key "a", not to the marker key "b", and the result is the same as with no
    // id marker.
    EXPECT_EQ(all(list("key-marker=b&upload-id-marker=" + a), "Key"),
              (std::vector<std::string>{"photos/2024/x", "photos/2024/y", "photos/c"}));

    // The first Prefix is the echo of the request. The x and y uploads share "photos/2024/" up to
    // the next delimiter and collapse into one group, while photos/c has no further slash and
    // stays a key.
    const auto grouped = list("prefix=photos/&delimiter=/");
    EXPECT_EQ(all(grouped, "Prefix"), (std::vector<std::string>{"photos/", "photos/2024/"}));
    EXPECT_EQ(all(grouped, "Key"), (std::vector<std::string>{"photos/c"}));
    // A key marker equal to a group's prefix skips the whole group, so just the echoed prefix is
    // left.
    EXPECT_EQ(all(list("prefix=photos/&delimiter=/&key-marker=photos/2024/"), "Prefix"),
              (std::vector<std::string>{"photos/"}));

    const auto encoded = list("prefix=photos/c&encoding-type=url");
    EXPECT_EQ(all(encoded, "Key"), (std::vector<std::string>{"photos%2Fc"}));
    // The encoding type is case-sensitive: "url" works and "URL" is an error.
    EXPECT_EQ(outcome([&] { list("encoding-type=URL"); }), kInvalid);
    // A page size of 0 reports no truncation although uploads exist, so a client that loops on
    // IsTruncated stops.
    const auto none = list("max-uploads=0");
    EXPECT_EQ(all(none, "IsTruncated").at(0), "false");
    EXPECT_TRUE(all(none, "Upload").empty());
}

TEST_F(MultipartRoutes, PartListingPages) {
    const std::string id = create();
    for (const char* number : {"1", "2", "3"}) {
        send("PUT", std::string("partNumber=") + number + "&uploadId=" + id, {}, number);
    }
    const auto page = [&](const std::string& query) {
        return list_parts(*s3, models::query::decode_form(query), "bkt", "k", id).body.str();
    };
    // The marker is exclusive, so 2 starts the page at part 3.
    EXPECT_EQ(all(page("part-number-marker=2"), "PartNumber"), (std::vector<std::string>{"3"}));
    const auto first = page("max-parts=1");
    EXPECT_EQ(all(first, "PartNumber"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(all(first, "NextPartNumberMarker").at(0), "1");
    EXPECT_EQ(all(first, "IsTruncated").at(0), "true");
    // %2B1 arrives as "+1" and is echoed as the parsed number, without the sign.
    EXPECT_EQ(all(page("part-number-marker=%2B1"), "PartNumberMarker").at(0), "1");
    EXPECT_EQ(all(page("max-parts=0"), "IsTruncated").at(0), "false");
    EXPECT_EQ(outcome([&] { page("part-number-marker=x"); }), kInvalid);
    EXPECT_EQ(outcome([&] { list_parts(*s3, {}, "bkt", "k", "missing"); }),
              "NoSuchUpload 404 The specified multipart upload does not exist");
}

}  // namespace
}  // namespace quoravin::routes::s3::multipart
