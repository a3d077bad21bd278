// Feeds arbitrary bytes to the DynamoDB request reader: the body parse, every member reader and
// the attribute value decoder on every member, and the number parser on every string. Each must
// give a value or an AwsError, never crash, hang or read out of bounds; numbers that parse must
// render to a text that parses back to the same number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/dynamodb/number.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace {

using quoravin::AwsError;
using quoravin::models::dynamodb::Number;
using quoravin::routes::dynamodb::decode::DynamoInput;
namespace value = quoravin::routes::dynamodb::decode::value;

template <class Call>
void attempt(Call call) {
    try {
        call();
    } catch (const AwsError&) {
    }
}

void check_number(std::string_view text) {
    auto parsed = Number::parse(text);
    if (const auto* number = std::get_if<Number>(&parsed)) {
        auto again = Number::parse(number->render());
        if (!std::holds_alternative<Number>(again) || std::get<Number>(again) != *number) {
            __builtin_trap();
        }
        auto sum = Number::plus(*number, *number);
        (void)sum;
    }
}

void walk_strings(const nlohmann::json& json, int budget) {
    if (budget <= 0) return;
    if (json.is_string()) check_number(json.get_ref<const std::string&>());
    if (json.is_structured()) {
        for (const auto& element : json) walk_strings(element, budget - 1);
    }
}

void read_members(const DynamoInput& input, int levels) {
    const auto& members = input.members();
    for (auto it = members.begin(); it != members.end(); ++it) {
        const std::string& name = it.key();
        const nlohmann::json& member = it.value();
        attempt([&] { input.has(name); });
        attempt([&] { input.text(name); });
        attempt([&] { input.long_integer(name); });
        attempt([&] { input.boolean(name); });
        attempt([&] { input.timestamp(name); });
        attempt([&] { input.strings(name); });
        attempt([&] { input.map(name); });
        attempt([&] { input.maps(name); });
        attempt([&] { value::attribute_value(member); });
        attempt([&] {
            if (const auto* object = input.map(name)) value::item(*object);
        });
        attempt([&] { value::list_of(member); });
        attempt([&] { input.entry_lists(name, "WriteRequest"); });
        attempt([&] {
            const auto entries = input.entries(name, "KeysAndAttributes");
            if (!entries || levels <= 0) return;
            for (const auto& entry : *entries) read_members(entry.second, levels - 1);
        });
        attempt([&] {
            if (auto nested = input.structure(name, "Projection"); nested && levels > 0) {
                read_members(*nested, levels - 1);
            }
        });
        attempt([&] { input.structures(name, "Projection"); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_number(text);
    try {
        const DynamoInput input = DynamoInput::parse(text);
        read_members(input, 3);
        walk_strings(input.members(), 64);
    } catch (const AwsError&) {
    }
    return 0;
}
