// Reads arbitrary bytes as a KMS CiphertextBlob, as the text of a wrapped key and as a sealed
// text, and opens what reads under one key's material: a blob of any other form is refused as
// "Invalid ciphertext", and nothing but the seal that was made opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "refusal_allowed.hpp"
#include "services/kms/sealing.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::services::kms;

const std::string arn = "arn:aws:kms:us-east-1:123456789012:key/0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Material material{random_secret()};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::refusal_allowed([&] {
        const auto blob = decode_blob(bytes);
        if (encode_blob(blob) != bytes) std::abort();
        (void)open(material, blob.sealed, key_context(arn, {}));
        std::abort();  // nothing sealed under this material can be found by chance
    });
    fuzz::refusal_allowed([&] { (void)open(material, bytes, key_context(arn, {})); });
    if (const auto wrapped = wrapped_key_of(bytes)) {
        fuzz::refusal_allowed([&] {
            const auto blob = blob_of(*wrapped);
            if (wrapped_of(blob, wrapped->key_id).version != wrapped->version) std::abort();
        });
    }
    return 0;
}
