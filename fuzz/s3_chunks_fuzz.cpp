// Feeds arbitrary bytes to the streaming aws-chunked reader, signed (the published example chain)
// and unsigned, with and without declared and signed trailers, in reads of varying size. Every
// outcome is the decoded payload or a read failure with an S3 error in the failure slot; the
// payload is never longer than the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "routes/s3/chunks.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "test_support/chunked_upload_example.hpp"

namespace chunks = quoravin::routes::s3::chunks;

namespace {

chunks::ChunkSignature example_chain() {
    return quoravin::services::iam::authentication::signature::chunk_signature(
        quoravin::test_support::chunked_example_call(),
        quoravin::test_support::chunked_example_secret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const char* const trailer_sets[] = {
        "", "x-amz-checksum-crc32", "x-amz-checksum-sha256,x-amz-checksum-crc64nvme",
        "x-amz-checksum-crc32c, X-Amz-Meta-A"};
    std::optional<chunks::ChunkSignature> chain;
    if (mode & 1) chain = example_chain();
    quoravin::clients::objects::ViewReader source(body);
    const auto failure = std::make_shared<chunks::FailureSlot>();
    chunks::ChunkReader reader(source, std::move(chain), trailer_sets[(mode >> 1) & 3],
                               (mode & 8) != 0, failure);
    const std::size_t piece = 1 + (mode >> 4) * 4099;
    std::string buffer(piece, '\0');
    std::size_t decoded = 0;
    try {
        while (const auto n = reader.read(buffer.data(), buffer.size())) {
            decoded += n;
            if (decoded > body.size()) std::abort();
        }
    } catch (const quoravin::clients::objects::ReadFailure&) {
        if (!failure->take()) std::abort();  // a failed read always leaves its S3 error
    }
    return 0;
}
