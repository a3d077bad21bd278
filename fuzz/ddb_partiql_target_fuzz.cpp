// Feeds arbitrary statements to the PartiQL target reader of the action map: unterminated
// quotes, every kind of Unicode white space and ill-formed UTF-8 must give a target or nothing,
// never crash or read out of bounds. A recognised statement names a table that occurs in it
// (quoted names without their quotes), and the map's target is built from the same reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"
#include "routes/dynamodb/actions.hpp"

namespace dynamodb = quoravin::routes::dynamodb::actions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view statement(reinterpret_cast<const char*>(data), size);
    const auto found = dynamodb::partiql_target(statement);
    if (found) {
        if (statement.find(found->table) == std::string_view::npos) __builtin_trap();
        if (found->index && statement.find(*found->index) == std::string_view::npos) {
            __builtin_trap();
        }
    }
    const quoravin::routes::actions::Scope scope{"us-east-1", "123456789012"};
    try {
        const auto targets = dynamodb::statements(scope, statement);
        if (!found || targets.size() != 1) __builtin_trap();
    } catch (const quoravin::AwsError&) {
        if (found) __builtin_trap();
    }
    return 0;
}
