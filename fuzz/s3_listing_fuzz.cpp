// Reads arbitrary bytes as a listing continuation token (of objects and of buckets) and as listing
// parameters over a fixed bucket: a token is either refused with the one token error or names a
// start; a page is in strictly ascending order, holds at most max-keys entries, and its token
// resumes after its last entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/s3/listing.hpp"

namespace listing = quoravin::services::s3::listing;
namespace utf8 = quoravin::models::utf8;

namespace {

const listing::Bucket& fixed_bucket() {
    static const listing::Bucket bucket = [] {
        listing::Bucket made;
        made.name = "bucket";
        made.region = "us-east-1";
        for (const std::string key : {"a", "a/b", "a/b/c", "a/c", "b", "b/", "ba", "c/d/e", "~"}) {
            quoravin::models::s3::Object object;
            object.blob = key;
            made.objects.insert_or_assign(key, quoravin::models::s3::seal(object));
        }
        return made;
    }();
    return bucket;
}

bool token_error(const quoravin::AwsError& error) {
    return error.code == "InvalidArgument" && error.message == "Invalid continuation token";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto& bucket = fixed_bucket();
    try {
        listing::decode_token(std::string(input), bucket, "", "", "123");
    } catch (const quoravin::AwsError& error) {
        if (!token_error(error)) std::abort();
    }
    // The same bytes as a ListBuckets token: refused with the one error, or a start whose own
    // token decodes to it again and is never taken for a key token.
    try {
        if (const auto after = listing::decode_bucket_token(std::string(input), "123", "", "")) {
            const auto again = listing::encode_bucket_token("123", "", "", *after);
            if (listing::decode_bucket_token(again, "123", "", "") != after) std::abort();
            try {
                listing::decode_token(again, bucket, "", "", "123");
                std::abort();
            } catch (const quoravin::AwsError& error) {
                if (!token_error(error)) std::abort();
            }
        }
    } catch (const quoravin::AwsError& error) {
        if (!token_error(error)) std::abort();
    }
    if (size < 2) return 0;
    // First byte: max-keys; the rest split at the first NUL into prefix and delimiter.
    const auto rest = input.substr(1);
    const auto split = rest.find('\0');
    listing::ListRequest request;
    request.max_keys = static_cast<std::uint8_t>(input[0]) % 5;
    // Query values reach a listing as well-formed UTF-8.
    request.prefix = utf8::make_valid(rest.substr(0, split));
    request.delimiter =
        split == std::string_view::npos ? "" : utf8::make_valid(rest.substr(split + 1));
    std::string last;
    for (int pages = 0; pages < 20; ++pages) {
        const auto page = listing::page(bucket, request, "123");
        if (page.entries.size() > request.max_keys) std::abort();
        for (const auto& entry : page.entries) {
            if (!last.empty() && entry.name <= last) std::abort();
            last = entry.name;
        }
        if (!page.next_token) break;
        request.continuation_token = page.next_token;
    }
    return 0;
}
