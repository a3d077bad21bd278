// Turns an S3 request held in memory into the values the S3 routes work on: the body with its
// aws-chunked framing removed and its checksums verified, object keys, XML documents and their
// element texts, and the headers an upload stores. Pure functions over one request's values.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3::decode {

// Lower-case header name to value: the trailers of an aws-chunked body, or the checksums a
// payload is verified against.
using HeaderMap = std::map<std::string, std::string>;

struct Chunked {
    std::string payload;
    HeaderMap trailers;
};

// The decoded body: aws-chunked when "content-encoding" lists "aws-chunked" or
// "x-amz-content-sha256" begins "STREAMING-" (its framing is never stored as data), checked
// against "x-amz-decoded-content-length", then verified against its trailers and the
// request's checksum headers. Throws "IncompleteBody" (400), "BadDigest" (400) or
// "NotImplemented" (501).
std::string body(const AwsRequest& request);

// The payload and trailers of a complete aws-chunked body; chunk signatures are not looked at
// (authentication checked them). Throws "IncompleteBody" "The request body is incomplete".
Chunked chunks(std::string_view body);

// The CR LF-terminated UTF-8 line at `position`, which moves past the CR LF. Throws
// "IncompleteBody" "The request body is incomplete".
std::string line(std::string_view body, std::size_t& position);

// Checks `payload` against "content-md5" and the "x-amz-checksum-" entries of `checksums`.
// Throws "NotImplemented" "Checksum algorithm is not supported" (501) for an algorithm outside
// CRC-32, SHA-256 and CRC-64/NVME, "BadDigest" "The checksum did not match" (400) on a mismatch.
void verify(std::string_view payload, const HeaderMap& checksums);

// The percent-decoded key. Throws "InvalidArgument" "Invalid UTF-8 in key" (400).
std::string key(std::string_view text);

// The request document. Throws "MalformedXML" "Malformed XML" (400).
std::unique_ptr<pugi::xml_document> xml(std::string_view bytes);

// The text of the first element, anywhere in document order, whose local name is `name`;
// nothing when there is none or it has no text.
std::optional<std::string> text(const pugi::xml_document& document, std::string_view name);

// The headers an upload stores with its object, by lower-case name, values unchanged.
HeaderMap headers(const AwsRequest& request);

}  // namespace quoravin::routes::s3::decode
