/*
 * Exercises decoding through its public functions, with requests that three small builders make,
 * one for each protocol, and that the tests then bend by a header, path, method or body. They
 * cover the choice of protocol, the common result, the refusals with their limits, and the sharing
 * of one decoding between readers. The last test reads the process-wide counter, so it compares
 * differences and not totals.
 */
#include "routes/cloudwatch/wire/decode.hpp"

#include <gtest/gtest.h>

#include "test_support/gzip.hpp"
#include "test_support/json_calls.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::cloudwatch::wire {
namespace {

using nlohmann::json;
using test_support::gzip;
using test_support::refusal_of;

// The content type plays no part in recognising this request; the x-amz-target header does that.
AwsRequest json_call(std::string body, std::string target = "GraniteServiceVersion20100801.ListMetrics") {
    auto request = test_support::target_call(std::move(target), std::move(body));
    request.headers["content-type"] = "application/x-amz-json-1.0";
    return request;
}

// Carries both signs of CBOR. Either one is enough for protocol, but the CBOR reader insists on
// smithy-protocol.
AwsRequest cbor_call(std::string body, std::string operation = "ListMetrics") {
    AwsRequest request;
    request.method = "POST";
    request.path = std::string(kCborPath) + operation;
    request.headers["smithy-protocol"] = "rpc-v2-cbor";
    request.headers["content-type"] = "application/cbor";
    request.body = std::move(body);
    return request;
}

// Sets no headers, so protocol falls through to Query unless a test adds one.
AwsRequest query_call(std::string method, std::string body, models::request::Pairs query = {}) {
    AwsRequest request;
    request.method = std::move(method);
    request.path = "/";
    request.query = std::move(query);
    request.body = std::move(body);
    return request;
}

TEST(CloudWatchDecode, RecognisesTheProtocolByHeaders) {
    auto cbor_by_type = query_call("POST", "");
    cbor_by_type.headers["content-type"] = "application/cbor; charset=x";
    // Has x-amz-target and the CBOR header at once, which pins down the one that is looked at
    // first.
    auto both = json_call("{}");
    both.headers["smithy-protocol"] = "rpc-v2-cbor";
    auto short_type = query_call("POST", "");
    // One character short of "application/cbor", so the prefix does not match and no other header
    // speaks for CBOR or JSON.
    short_type.headers["content-type"] = "application/cbo";
    EXPECT_EQ(protocol(cbor_by_type), WireProtocol::Cbor);
    EXPECT_EQ(protocol(both), WireProtocol::Cbor);
    EXPECT_EQ(protocol(json_call("{}")), WireProtocol::Json);
    EXPECT_EQ(protocol(short_type), WireProtocol::Query);
    // Recognised as CBOR by its type alone, it is refused as such.
    EXPECT_EQ(refusal_of([&] { decode(cbor_by_type); }).message, "Invalid CBOR protocol");
}

TEST(CloudWatchDecode, EachProtocolGivesOneOperationAndInput) {
    const auto get = decode(query_call("GET", "", {{"Action", "ListMetrics"}, {"Version", "x"}}));
    EXPECT_EQ(get.operation, "ListMetrics");
    // Action and Version are left out of the input, which is then an empty object and not null.
    EXPECT_EQ(get.input, json::object());
    // Both the query string and the form name an Action, and the plus sign in the form stands for
    // a space.
    const auto form = decode(query_call("POST", "Action=PutMetricData&Namespace=App+1",
                                        {{"Action", "GetMetricData"}}));
    EXPECT_EQ(form.operation, "GetMetricData");  // the query string's Action first
    EXPECT_EQ(form.input, json({{"Namespace", "App 1"}}));
    const auto json_form = decode(json_call(R"({"Namespace":"App","Period":60.0})",
                                            "GraniteServiceVersion20100801.GetMetricStatistics"));
    EXPECT_EQ(json_form.operation, "GetMetricStatistics");
    // Compared as text because json equality treats 60 and 60.0 as equal; the dump shows that the
    // number stayed floating-point.
    EXPECT_EQ(json_form.input.dump(), R"({"Namespace":"App","Period":60.0})");
    const auto cbor = decode(cbor_call("\xa1\x61\x61\x01", "PutMetricData"));
    EXPECT_EQ(cbor.operation, "PutMetricData");
    EXPECT_EQ(cbor.input, json({{"a", 1}}));
    const auto zipped = json_call(gzip(R"({"Namespace":"App"})"));
    auto with_encoding = zipped;
    with_encoding.headers["content-encoding"] = "gzip";
    EXPECT_EQ(decode(with_encoding).input, json({{"Namespace", "App"}}));
}

TEST(CloudWatchDecode, RefusesWhatCannotBeDecoded) {
    auto put = query_call("PUT", "");
    auto path = query_call("POST", "Action=ListMetrics");
    path.path = "/x";
    auto encoded = json_call("{}");
    // The encoding is matched with its case, so this is refused before any inflating.
    encoded.headers["content-encoding"] = "GZIP";
    auto broken_gzip = json_call("not gzip");
    broken_gzip.headers["content-encoding"] = "gzip";
    // One byte over the limit once inflated. The size is judged before the JSON reader gets the
    // text, which would refuse blank text with a different message.
    auto bomb = json_call(gzip(std::string(kMaxBody + 1, ' ')));
    bomb.headers["content-encoding"] = "gzip";
    // Without the dot and an operation, the target is one character shorter than the required
    // prefix.
    auto target = json_call("{}", "GraniteServiceVersion20100801");
    // decode lets GET through for the sake of the Query protocol, so the JSON reader has to refuse
    // it itself.
    auto get_json = json_call("{}");
    get_json.method = "GET";
    auto cbor_path = cbor_call("\xa0");
    cbor_path.path += "/x";
    auto cbor_get = cbor_call("\xa0");
    cbor_get.method = "GET";
    // Inflated to members too many for their size, which the gateway saw only compressed.
    std::string pairs = "Action=ListMetrics";
    while (pairs.size() + 3 < kMaxBody) pairs += "&a=";
    // Roughly 349,500 empty pairs in a text just under 1 MiB, so the size check passes. They all
    // share one name, which read_query would refuse as a duplicate; the expected message shows
    // that density is judged first.
    auto dense_form = query_call("POST", gzip(pairs));
    dense_form.headers["content-encoding"] = "gzip";
    std::string numbers = "{\"x\":[0";
    while (numbers.size() + 4 < kMaxBody) numbers += ",0";
    // The closing brackets still leave the text below 1 MiB, so its density is what gets it
    // refused.
    auto dense_json = json_call(gzip(numbers + "]}"));
    dense_json.headers["content-encoding"] = "gzip";
    auto deep = json_call(std::string(127, '[') + std::string(127, ']'));
    // The object around 127 lists makes 128 levels. With an object at the top, the refusal comes
    // from the depth and not from the kind of the outermost value.
    deep.body = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
    struct Case {
        std::string name;
        AwsRequest request;
        std::string message;
    };
    const Case cases[] = {
        {"method", put, "CloudWatch requires POST or Query GET"},
        {"query path", path, "Invalid Query path"},
        {"encoding", encoded, "Unsupported content encoding"},
        {"gzip", broken_gzip, "Invalid gzip body"},
        {"inflated size", bomb, "CloudWatch body exceeds 1 MiB"},
        {"target", target, "Invalid JSON operation target"},
        {"json method", get_json, "Invalid JSON operation target"},
        {"empty json", json_call(""), "Invalid JSON"},
        {"json list", json_call("[]"), "Request must be an object"},
        {"json depth", deep, "Invalid JSON"},
        {"dense form", dense_form, "Request body holds too many members for its size"},
        {"dense json", dense_json, "Request body holds too many members for its size"},
        {"cbor path", cbor_path, "Invalid CBOR operation path"},
        {"cbor method", cbor_get, "Invalid CBOR protocol"},
        {"cbor list", cbor_call("\x80"), "Request must be an object"},
        {"no action", query_call("POST", "Version=1"),
         "The request must contain the parameter Action"},
    };
    for (const auto& c : cases) {
        // decode_fault gives its refusals the same code and status, so the message is what tells
        // which check stopped the request.
        EXPECT_EQ(refusal_of([&] { decode(c.request); }).message, c.message) << c.name;
    }
    // Exactly 1 MiB inflated is accepted.
    auto largest = query_call("POST", "");
    // This prefix has 29 characters, so 1048576 - 29 = 1048547 letters fill the body to exactly
    // the limit. One long value keeps the form at two members, so its density is no obstacle.
    std::string form = "Action=ListMetrics&Namespace=";
    form.append(kMaxBody - form.size(), 'a');
    largest.body = gzip(form);
    largest.headers["content-encoding"] = "gzip";
    EXPECT_EQ(decode(largest).input["Namespace"].get<std::string>().size(), kMaxBody - 29);
}

TEST(CloudWatchDecode, AJudgedCallIsDecodedOnce) {
    auto request = json_call(R"({"Namespace":"App"})");
    auto judged = std::make_shared<Judged>();
    judged->decoding = decoding(request);
    request.operation = judged;
    // Read after the judgment's own decoding, so the difference counts what decoding_of adds.
    const auto before = decodings();
    // Comparing addresses proves sharing; an equal copy would fail here.
    EXPECT_EQ(decoding_of(request).get(), &judged->decoding);
    EXPECT_EQ(decodings(), before);
    // A judgment that is not CloudWatch's carries no decoding: the request is decoded anew.
    request.operation = std::make_shared<const models::request::Operation>("PutMetricData", false,
                                                                           false);
    EXPECT_EQ(decoding_of(request)->get().input, json({{"Namespace", "App"}}));
    EXPECT_EQ(decodings(), before + 1);
    EXPECT_NE(decoding_of(json_call("{}")), nullptr);
    // decoding_of does not throw for a refused request; the refusal waits in the result until get
    // is called.
    EXPECT_EQ(decoding_of(json_call("[]"))->refusal->message, "Request must be an object");
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch::wire
