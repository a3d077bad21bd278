// Parses arbitrary text as an intrinsic function call and evaluates it against a fixed input and
// context object, directly and through a compiled template member; both must agree. A refusal
// is the module's own error (or "States.DataLimitExceeded" for a value past the payload bound);
// any other exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/json/reader.hpp"
#include "services/states/intrinsic.hpp"
#include "services/states/template.hpp"

namespace states = quoravin::services::states;
using nlohmann::json;

namespace {

const json& input() {
    static const json value = quoravin::models::json::parse(
        R"({"a": 1, "b": "x", "list": [1, 2.5, "three", null, {"k": [true]}], "obj": {"k": "v"},
            "big": 9223372036854775807, "min": -9223372036854775808, "text": "{\"x\": [1]}",
            "b64": "aGVsbG8=", "s": "a,b;c\u00e9d"})");
    return value;
}

const json& context() {
    static const json value = quoravin::models::json::parse(
        R"({"Execution": {"Id": "e-1", "Input": {"k": 1}}, "Map": {"Item": {"Index": 0}}})");
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string direct;
    try {
        const auto call = states::intrinsic::Intrinsic::parse(text);
        try {
            direct = call.evaluate(input(), context())
                         .dump(-1, ' ', false, json::error_handler_t::replace);
        } catch (const states::intrinsic::Error& error) {
            direct = std::string("! ") + error.what();
        } catch (const states::failure::StateError& error) {
            // Only a value past the payload bound ends an evaluation so.
            if (error.error != "States.DataLimitExceeded") std::abort();
            direct = "! " + error.cause;
        }
    } catch (const states::intrinsic::Error&) {
        return 0;
    }
    // The same call as a template member; only texts that begin with the prefix are calls there.
    if (!text.starts_with("States.")) return 0;
    const json source = {{"v.$", std::string(text)}};
    std::string rendered;
    try {
        rendered = states::template_::compile(source).render(input(), context())["v"].dump(
            -1, ' ', false, json::error_handler_t::replace);
    } catch (const states::failure::StateError& error) {
        if (error.error != "States.IntrinsicFailure" && error.error != "States.DataLimitExceeded")
            std::abort();
        rendered = "! " + error.cause;
    } catch (const states::template_::Error&) {
        std::abort();  // it parsed above
    }
    if (rendered != direct) std::abort();
    return 0;
}
