// Reads arbitrary bytes with the CBOR reader alone: it gives a JSON value or a 400 AwsError,
// never a crash, a deep recursion or an allocation the bytes do not pay for; a value it reads is
// written canonically and reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "routes/cloudwatch/wire/cbor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quoravin::routes::cloudwatch::wire;
    nlohmann::json value;
    try {
        value = read_cbor(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) std::abort();
        return 0;
    }
    if (read_cbor(to_cbor(value)) != value) std::abort();
    return 0;
}
