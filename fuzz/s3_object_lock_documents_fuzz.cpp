// Feeds arbitrary bytes as the three Object Lock documents, as a stored configuration that
// publication and the upload check read without validation, and as an ObjectEncryption body.
// Every refusal is the one error each reader names; a stored text never makes publication fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/xml_reader.hpp"
#include "routes/s3/encryption_update.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/protection/protection.hpp"

namespace protection = quoravin::services::s3::protection;
using quoravin::models::error::AwsError;

namespace {

template <class Step>
void refused_as(const Step& step, const char* code, std::uint16_t status) {
    try {
        step();
    } catch (const AwsError& error) {
        if (error.code != code || error.status != status) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto document = quoravin::models::xml_reader::read(bytes)) {
        refused_as([&] { protection::validate_configuration(*document); }, "InvalidRequest", 400);
        refused_as([&] { protection::parse_retention(*document); }, "InvalidRequest", 400);
        refused_as([&] { protection::parse_hold(*document); }, "InvalidRequest", 400);
        try {
            quoravin::routes::s3::encryption::destination(*document);
        } catch (const AwsError& error) {
            if (error.status != 400 && error.status != 501) std::abort();
        }
    }
    quoravin::models::s3::Bucket bucket;
    bucket.settings[protection::kObjectLockSetting] = bytes;
    quoravin::models::s3::Object version;
    version.headers["x-amz-object-lock-legal-hold"] = "ON";
    protection::apply_default(bucket, version);
    if (!version.legal_hold || !version.headers.empty()) std::abort();
    refused_as([&] { protection::validate_upload(bucket, {}, version.modified); }, "InvalidRequest",
               400);
    return 0;
}
