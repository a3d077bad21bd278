// Reads arbitrary bytes as a "range" header against sizes around it and as the four conditional
// headers: a range is either none, a non-empty interval inside the object, or the one
// unsatisfiable-range error; a conditional date reads as a second that names a valid calendar
// time, and the precondition decision only ever proceeds, answers 304 or fails with 412.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "routes/s3/reads.hpp"

namespace reads = quoravin::routes::s3::reads;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::uint64_t object_size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{10},
                                            std::uint64_t{5368709120}, ~std::uint64_t{0}}) {
        try {
            if (const auto range = reads::parse_range(text, object_size)) {
                if (range->start >= range->end || range->end > object_size) std::abort();
            }
        } catch (const quoravin::AwsError& error) {
            if (error.code != "InvalidRange" || error.status != 416) std::abort();
        }
    }
    if (const auto seconds = reads::parse_date(text)) {
        // Four-digit years, zone offsets below a day either side.
        if (*seconds < -62167219200 - 86400 || *seconds > 253402300799 + 86400) std::abort();
    }
    quoravin::AwsRequest request;
    request.method = "GET";
    for (const char* name :
         {"if-match", "if-none-match", "if-modified-since", "if-unmodified-since"}) {
        request.headers[name] = std::string(text);
    }
    quoravin::models::s3::Object object;
    object.etag = "\"d41d8cd98f00b204e9800998ecf8427e\"";
    try {
        reads::conditional(request, object);
        (void)reads::etag_matches(text, object.etag);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 412) std::abort();
    }
    return 0;
}
