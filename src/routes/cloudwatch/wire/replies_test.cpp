/*
 * Checks the rendered replies against literal text and bytes. The XML table goes through success
 * with the operation "Op" and compares what stands inside its result element; the other tests
 * compare whole bodies, content types and headers for results and errors in the three protocols.
 * The last part feeds requests to error_response, where the protocol comes from the request's
 * headers.
 */
#include "routes/cloudwatch/wire/replies.hpp"

#include <gtest/gtest.h>

#include "routes/cloudwatch/wire/cbor.hpp"

namespace quoravin::routes::cloudwatch::wire {
namespace {

using nlohmann::json;

std::string xml_of(const json& result) {
    return success(WireProtocol::Query, "Op", "rid", result).body.str();
}

// The text between <OpResult> and </OpResult>.
std::string result_xml(const json& result) {
    // The operation name "Op" is what makes the element OpResult. When it is not found the whole
    // body is returned, so the failed comparison shows what was written.
    const auto body = xml_of(result);
    const auto start = body.find("<OpResult>");
    const auto end = body.find("</OpResult>");
    if (start == std::string::npos || end == std::string::npos) return body;
    // 10 is the length of "<OpResult>", both to skip the opening tag and to take it off the
    // distance between the two tags.
    return body.substr(start + 10, end - start - 10);
}

TEST(CloudWatchReplies, RendersResultsAsQueryXml) {
    struct Case {
        json result;
        std::string xml;
    };
    // nlohmann reads a braced list of pairs that start with a string as an object and other lists
    // as arrays: {"Timestamps", {60, 120}} is a member holding two numbers. Expected members stand
    // in name order, not in the order written, so LastModified comes before Timestamp.
    const Case cases[] = {
        {{{"StateUpdatedTimestamp", 0}}, "<StateUpdatedTimestamp>1970-01-01T00:00:00Z</StateUpdatedTimestamp>"},
        {{{"Timestamps", {60, 120}}},
         "<Timestamps><member>1970-01-01T00:01:00Z</member><member>1970-01-01T00:02:00Z</member></Timestamps>"},
        {{{"Values", {1, 2.5}}}, "<Values><member>1</member><member>2.5</member></Values>"},
        {{{"Messages", json::array()}, {"Null", nullptr}}, "<Messages></Messages><Null></Null>"},
        {{{"Datapoints", {{{"Sum", 100.0}, {"Timestamp", 1714557600}}}}},
         "<Datapoints><member><Sum>100.0</Sum><Timestamp>2024-05-01T10:00:00Z</Timestamp></member></Datapoints>"},
        // Milliseconds are kept; a timestamp member that is no time is written as its number.
        {{{"Timestamp", 1.5}, {"LastModified", "text"}},
         "<LastModified>text</LastModified><Timestamp>1970-01-01T00:00:01.500Z</Timestamp>"},
        {{{"Timestamp", -0.25}}, "<Timestamp>1969-12-31T23:59:59.750Z</Timestamp>"},
        {{{"Timestamp", 1e300}}, "<Timestamp>1e+300</Timestamp>"},
        // Names that are not XML names are left out; forbidden characters become U+FFFD.
        {{{"bad name", 1}, {"1x", 2}, {"a:b", 3}, {"Ok", std::string("a\x01<b\xff")}},
         "<Ok>a\xef\xbf\xbd&lt;b\xef\xbf\xbd</Ok>"},
        {json::object(), ""},
    };
    // The dump names the failing case and is evaluated only on a mismatch.
    for (const auto& c : cases) EXPECT_EQ(result_xml(c.result), c.xml) << c.result.dump();
    const auto reply = success(WireProtocol::Query, "Op", "rid", json::object());
    EXPECT_EQ(reply.content_type, "text/xml");
    EXPECT_NE(reply.body.str().find(std::string(kXmlNamespace)), std::string::npos);
    EXPECT_NE(reply.body.str().find("<RequestId>rid</RequestId>"), std::string::npos);
    EXPECT_EQ(reply.header("x-amzn-requestid"), "rid");
}

TEST(CloudWatchReplies, EachProtocolCarriesItsEnvelope) {
    const json result = {{"Timestamps", {60}}};
    const auto json_reply = success(WireProtocol::Json, "Op", "rid", result);
    EXPECT_EQ(json_reply.content_type, "application/x-amz-json-1.0");
    // Times stay numbers here: the change to RFC 3339 text belongs to the XML form.
    EXPECT_EQ(json_reply.body.str(), R"({"Timestamps":[60]})");
    const auto cbor = success(WireProtocol::Cbor, "Op", "rid", result);
    EXPECT_EQ(cbor.content_type, "application/cbor");
    EXPECT_EQ(cbor.header("smithy-protocol"), "rpc-v2-cbor");
    EXPECT_EQ(cbor.body.str(), to_cbor(result));
    for (const auto& reply : {json_reply, cbor}) {
        EXPECT_EQ(reply.status, 200);
        int ids = 0;
        // Counts the raw header list, since a lookup by name would not reveal an id that was
        // written twice.
        for (const auto& [name, value] : reply.headers) ids += name == "x-amzn-requestid";
        EXPECT_EQ(ids, 1);
    }
}

TEST(CloudWatchReplies, RendersErrorsInEachProtocol) {
    const AwsError missing("ResourceNotFound", "gone", 400);
    const auto cbor = failure(WireProtocol::Cbor, missing, "rid");
    EXPECT_EQ(cbor.status, 400);
    EXPECT_EQ(cbor.header("x-amzn-errortype"), "ResourceNotFound");
    EXPECT_EQ(cbor.header("x-amzn-requestid"), "rid");
    // CBOR opens a map of two pairs with 0xa2 and a short text with 0x60 plus its length: 0x66 for
    // the 6 bytes of "__type", 0x70 for the 16 of "ResourceNotFound".
    EXPECT_EQ(cbor.body.str(), std::string("\xa2\x66__type\x70ResourceNotFound\x67message\x64gone"));
    const auto json_error = failure(WireProtocol::Json, missing, "rid");
    EXPECT_EQ(json_error.body.str(), R"({"__type":"ResourceNotFound","message":"gone"})");
    EXPECT_EQ(json_error.header("x-amzn-errortype"), "ResourceNotFound");
    // An internal error has status 500 and blames the Receiver; the 403 below blames the Sender.
    const auto internal = failure(WireProtocol::Query, AwsError::internal("boom"), "rid");
    EXPECT_EQ(internal.status, 500);
    EXPECT_NE(internal.body.str().find("<Type>Receiver</Type>"), std::string::npos);
    EXPECT_EQ(internal.header("x-amzn-requestid"), "rid");
    // The gateway's refusals follow the request's protocol; the query one keeps the id inside.
    AwsRequest request;
    request.request_id = "gw";
    // This header alone selects CBOR; once the headers are cleared the same request is answered as
    // query XML.
    request.headers["smithy-protocol"] = "rpc-v2-cbor";
    EXPECT_EQ(error_response(request, missing).content_type, "application/cbor");
    request.headers.clear();
    const auto query = error_response(request, AwsError("AccessDenied", "no", 403));
    EXPECT_NE(query.body.str().find("<Type>Sender</Type>"), std::string::npos);
    EXPECT_FALSE(query.header("x-amzn-requestid"));
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch::wire
