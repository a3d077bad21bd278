// Feeds arbitrary bytes to the buffered S3 body decoders: as an aws-chunked body, as a plain body
// with checksum headers, as an object key and as a request document. Every outcome is a value or
// one of the decoders' refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "refusal_allowed.hpp"
#include "routes/s3/decode.hpp"

namespace decode = quoravin::routes::s3::decode;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusal_allowed([&] {
        const auto chunked = decode::chunks(text);
        if (chunked.payload.size() > text.size()) std::abort();
    });
    refusal_allowed([&] {
        quoravin::AwsRequest request;
        request.method = "PUT";
        request.body = std::string(text);
        request.headers["content-encoding"] = "aws-chunked";
        request.headers["x-amz-decoded-content-length"] = std::to_string(size / 2);
        (void)decode::body(request);
        request.headers.erase("content-encoding");
        request.headers["x-amz-checksum-crc32"] = std::string(text.substr(0, 8));
        request.headers["content-md5"] = std::string(text.substr(0, 24));
        (void)decode::body(request);
    });
    refusal_allowed([&] {
        const auto key = decode::key(text);
        if (!quoravin::models::utf8::valid(key) || key.size() > text.size()) std::abort();
    });
    refusal_allowed([&] {
        const auto document = decode::xml(text);
        (void)decode::text(*document, "Key");
        (void)decode::headers(quoravin::AwsRequest{});
    });
    return 0;
}
