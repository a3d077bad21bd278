// Drives the Kinesis endpoint with a fuzzed target and body: the first byte picks one of the
// eight operations, or from 248 on takes the following line as the whole target; the rest is
// the body. The service is real and starts afresh every 256 inputs, with stream "orders" holding
// a few records, so iterators are issued and read across inputs. Every reply must be a JSON
// object whose `x-amz-crc32` matches its bytes, and a refusal names its type; nothing may crash,
// hang or read out of bounds.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "routes/kinesis/kinesis_endpoint.hpp"
#include "routes/kinesis/operations.hpp"
#include "services/kinesis/kinesis.hpp"

namespace {

using quoravin::AwsRequest;
using quoravin::routes::kinesis::KinesisEndpoint;
namespace operations = quoravin::routes::kinesis::operations;
namespace services = quoravin::services;

const KinesisEndpoint& endpoint() {
    static std::size_t calls = 0;
    static std::unique_ptr<KinesisEndpoint> shared;
    if (calls++ % 256 == 0) {
        auto kinesis = std::make_shared<services::kinesis::Kinesis>(
            "123456789012", std::make_shared<services::clock::ManualClock>());
        kinesis->create("us-east-1", "orders", 1, std::nullopt);
        const auto arn = kinesis->region_prefix("us-east-1") + "orders";
        for (int i = 0; i < 4; ++i) {
            kinesis->append(arn, kinesis->lookup(arn), std::string(8, 'a' + i), "key");
        }
        shared = std::make_unique<KinesisEndpoint>(kinesis);
    }
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string target;
    const std::size_t pick = data[0];
    if (pick < 248) {
        target =
            "Kinesis_20131202." + std::string(operations::names[pick % operations::names.size()]);
    } else {
        const auto end = rest.find('\n');
        target = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    AwsRequest request;
    request.method = "POST";
    request.path = "/";
    request.request_id = "fuzz";
    request.region = quoravin::Region(pick % 5 == 0 ? "eu-west-1" : "us-east-1");
    request.headers["x-amz-target"] = target;
    request.body = std::string(rest);
    const auto reply = endpoint().respond(std::move(request));
    const auto body = reply.body.view();
    const auto crc =
        ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    if (reply.header("x-amz-crc32") != std::to_string(crc)) __builtin_trap();
    if (!nlohmann::json::parse(body, nullptr, false).is_object()) __builtin_trap();
    if (reply.status != 200 && !reply.header("x-amzn-errortype")) __builtin_trap();
    return 0;
}
