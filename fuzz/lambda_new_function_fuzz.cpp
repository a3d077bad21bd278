// Feeds arbitrary bytes to the CreateFunction body decoding: the body through the JSON reader
// with its nesting bound, then the members into a new function and through its checks. Every
// step may pass or be refused with a 400; anything else is a finding. Nothing is stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "routes/lambda/decode.hpp"
#include "services/lambda/validation.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    static const services::lambda::validation::Runtimes runtimes{{"python3.12", "image"}};
    try {
        const auto parsed = routes::lambda::decode::JsonBody::parse(body);
        const auto function = routes::lambda::decode::new_function(parsed, nullptr);
        services::lambda::validation::check_new(function, runtimes);
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
    return 0;
}
