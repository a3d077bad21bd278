// Parses arbitrary text as a JSONPath and writes through whatever parses; also matches the
// text's two halves as a wildcard pattern and a subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/glob/glob.hpp"
#include "services/json_path/json_path.hpp"

namespace json_path = quoravin::services::json_path;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const json_path::JsonPath path = json_path::JsonPath::parse(text);
        if (path.source != text) std::abort();
        (void)json_path::write_at(nlohmann::json::parse(R"({"a":{"b":[1]},"c":null})"), path.steps,
                                  true);
    } catch (const json_path::Error&) {
    }
    const std::size_t half = std::min<std::size_t>(text.size() / 2, 512);
    (void)quoravin::services::glob::glob(text.substr(0, half), text.substr(half, 2048));
    return 0;
}
