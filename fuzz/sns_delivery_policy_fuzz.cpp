// Feeds arbitrary bytes to the delivery-policy check as an attribute value, and to the retry
// schedule as a stored policy after attempts taken from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "services/sns/delivery_policy.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        services::sns::delivery_policy(text);
    } catch (const AwsError&) {
    }
    services::sns::Delivery delivery;
    delivery.subscription.protocol = size % 2 == 0 ? "http" : "https";
    delivery.subscription.attrs["DeliveryPolicy"] = text;
    for (std::uint64_t attempts :
         {std::uint64_t{1}, std::uint64_t{size}, std::uint64_t{100016}, ~std::uint64_t{0}}) {
        delivery.attempts = attempts;
        const auto schedule = services::sns::retry(delivery);
        (void)schedule;
    }
    return 0;
}
