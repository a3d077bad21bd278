// Feeds arbitrary bytes to the report codec's `decode` for every operation of its model: as the
// request body, as the "id" and "continuation-token" query values and as a header the model
// reads. Any AwsError is an expected outcome; crashes, leaks and runaway nesting are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "routes/s3/reports/codec.hpp"
#include "routes/s3/reports/models.hpp"

namespace reports = quoravin::routes::s3::reports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, operation] : reports::models::MODELS()["operations"].items()) {
        quoravin::AwsRequest request;
        request.method = "PUT";
        request.path = "/src";
        request.body = text;
        request.query = {{"id", text}, {"continuation-token", text}};
        request.headers["x-amz-sdk-checksum-algorithm"] = text;
        try {
            reports::decode(request, name, "src", size % 3 == 0 ? "" : "key");
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
