// The signing example published with the SigV4 documentation of S3 streaming uploads: a PUT of
// 66560 bytes of "a" sent aws-chunked in chunks of 65536 and 1024 bytes, its call and the
// example secret it is signed with. Constant values; for tests.
#pragma once

#include <string_view>

#include "models/raw_call.hpp"

namespace quoravin::test_support {

inline constexpr std::string_view chunked_example_key_id = "AKIAIOSFODNN7EXAMPLE";
inline constexpr std::string_view chunked_example_secret =
    "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

// The example's call with its headers, the seed signature in its Authorization header.
inline models::raw_call::RawCall chunked_example_call() {
    models::raw_call::RawCall call;
    call.method = "PUT";
    call.path = "/examplebucket/chunkObject.txt";
    call.add_header("Host", "s3.amazonaws.com");
    call.add_header("x-amz-date", "20130524T000000Z");
    call.add_header("x-amz-storage-class", "REDUCED_REDUNDANCY");
    call.add_header("Content-Encoding", "aws-chunked");
    call.add_header("x-amz-decoded-content-length", "66560");
    call.add_header("Content-Length", "66824");
    call.add_header("x-amz-content-sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
    call.add_header(
        "Authorization",
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
        "SignedHeaders=content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;"
        "x-amz-decoded-content-length;x-amz-storage-class,"
        "Signature=4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");
    return call;
}

}  // namespace quoravin::test_support
