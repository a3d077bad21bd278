// Feeds arbitrary bytes to the SES query decoding: the input read as a form body goes through
// query_input, which must pass or refuse with a 400 AwsError; when it passes the result is an
// object, no list in it is longer than 1000, and every list slot it made is within the bound of
// one request.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "models/error.hpp"
#include "models/query.hpp"
#include "routes/ses/query_input.hpp"

using namespace quoravin;

namespace {

// The list slots under `value`, after checking each list's length.
std::size_t slots_of(const nlohmann::json& value) {
    std::size_t slots = 0;
    if (value.is_array()) {
        if (value.size() > routes::ses::max_list_position) __builtin_trap();
        slots += value.size();
    }
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value) slots += slots_of(item);
    }
    return slots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        auto decoded = routes::ses::query_input(models::query::decode_form(input));
        if (!decoded.input.is_object()) __builtin_trap();
        if (slots_of(decoded.input) > routes::ses::max_list_slots) __builtin_trap();
        for (const auto& [name, value] : decoded.input.items()) routes::ses::node(name, value);
    } catch (const AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
    return 0;
}
