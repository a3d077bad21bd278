// Decodes arbitrary bytes as a CloudWatch request in each protocol (the first byte picks the
// protocol, whether the body is gzipped, and the operation): as a query form, a JSON 1.0 body or
// an RPC v2 CBOR body. Decoding either gives an object input or a 400 AwsError; what decodes is
// rendered back as a reply in each protocol, which never fails. With the top bit of the first byte,
// a query form's first name starts with up to 255,000 dotted segments, deeper than any walk over
// the input could take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "routes/cloudwatch/wire/decode.hpp"
#include "routes/cloudwatch/wire/replies.hpp"
#include "test_support/gzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quoravin::routes::cloudwatch::wire;
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.request_id = "fuzz";
    switch (choice % 3) {
        case 0:
            request.headers["content-type"] = "application/x-www-form-urlencoded";
            if ((choice & 0x80) && !body.empty()) {
                std::string deep = "Action=ListMetrics&";
                for (std::size_t i = 0; i < static_cast<std::uint8_t>(body[0]) * std::size_t{1000};
                     ++i) {
                    deep += "a.";
                }
                body = deep + body.substr(1);
            }
            break;
        case 1:
            request.headers["x-amz-target"] = "GraniteServiceVersion20100801.GetMetricData";
            break;
        default:
            request.headers["smithy-protocol"] = "rpc-v2-cbor";
            request.headers["content-type"] = "application/cbor";
            request.path = std::string(kCborPath) + "PutMetricData";
            break;
    }
    if (choice & 0x10) {
        body = quoravin::test_support::gzip(body, 1);
        request.headers["content-encoding"] = "gzip";
    }
    if ((choice & 0x20) && request.headers.count("x-amz-target") == 0) request.method = "GET";
    request.body = std::move(body);
    try {
        const auto decoded = decode(request);
        if (!decoded.input.is_object()) std::abort();
        for (auto protocol : {WireProtocol::Query, WireProtocol::Json, WireProtocol::Cbor}) {
            (void)success(protocol, "GetMetricData", "fuzz", decoded.input);
        }
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) std::abort();
        (void)error_response(request, error);
    }
    return 0;
}
