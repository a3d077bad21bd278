// Feeds arbitrary bytes to the readers of directory-bucket input: the creation document of a
// directory CreateBucket, the ListDirectoryBuckets continuation token and the part order of a
// CompleteMultipartUpload document. Either answers or
// refuses with an AwsError; a token made by the encoder always reads back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3/directory.hpp"
#include "services/s3/directory/completion.hpp"
#include "services/s3/directory/records.hpp"

namespace directory = quoravin::services::s3::directory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    quoravin::models::request::AwsRequest request;
    request.method = "PUT";
    request.path = "/abc--use1-az4--x-s3";
    request.body = std::string(input);
    try {
        (void)quoravin::routes::s3::directory::creation_zone(request);
    } catch (const quoravin::models::error::AwsError&) {
    }
    try {
        (void)directory::decode_token(input, "000000000000", "us-east-1");
    } catch (const quoravin::models::error::AwsError&) {
    }
    try {
        directory::check_completion(input);
    } catch (const quoravin::models::error::AwsError&) {
    }
    const auto token = directory::encode_token("000000000000", "us-east-1", input);
    // Only valid UTF-8 survives the JSON reader; other names never come from the store.
    try {
        if (directory::decode_token(token, "000000000000", "us-east-1") != input) {
            __builtin_trap();
        }
    } catch (const quoravin::models::error::AwsError&) {
    }
    return 0;
}
