// Fuzzes the S3-family decoder with requests made of fuzzer bytes: the first byte picks the
// signing name (every family, S3 Control through "s3" and "s3-outposts" included), then the line
// "METHOD PATH", header lines "name: value" up to an empty line, query lines "name=value" up to
// an empty line, then the body. Only AwsError refusals are expected; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3family/codec.hpp"
#include "routes/s3family/success.hpp"

namespace {

constexpr std::string_view kServices[] = {"s3",      "s3control",   "s3tables",   "s3vectors",
                                          "s3files", "s3-outposts", "s3outposts", "sqs"};

std::string_view next_line(std::string_view& rest) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName(std::string(kServices[data[0] % std::size(kServices)]));
    auto request_line = next_line(rest);
    auto space = request_line.find(' ');
    request.method = request_line.substr(0, space);
    if (space != std::string_view::npos) request.path = request_line.substr(space + 1);
    for (auto line = next_line(rest); !line.empty(); line = next_line(rest)) {
        auto colon = line.find(':');
        request.headers[quoravin::models::request::ascii_lower(line.substr(0, colon))] =
            colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1));
    }
    for (auto line = next_line(rest); !line.empty(); line = next_line(rest)) {
        auto equals = line.find('=');
        request.query.emplace_back(line.substr(0, equals),
                                   equals == std::string_view::npos
                                       ? std::string()
                                       : std::string(line.substr(equals + 1)));
    }
    request.body = std::string(rest);
    try {
        auto decoded = quoravin::routes::s3family::decode(request);
        // The decoded input fed back as the output exercises the reply encoding too.
        quoravin::routes::s3family::success(request, decoded, decoded.input);
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
