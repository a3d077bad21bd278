// Feeds arbitrary bytes to the Lambda path decoding: the path through the segment splitter and
// its percent decoder, then every segment through the function reference parser, with the
// query's qualifier taken from the bytes after the first NUL. A parsed reference must name a
// piece of its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/lambda/function.hpp"
#include "routes/lambda/lambda_endpoint.hpp"
#include "routes/lambda/actions.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const auto path = input.substr(0, nul);
    std::optional<std::string> qualifier;
    if (nul != std::string_view::npos) qualifier = std::string(input.substr(nul + 1));
    for (const auto& segment : routes::lambda::segments(path)) {
        auto parsed = models::lambda::FunctionRef::parse(segment, qualifier);
        if (const auto* reference = std::get_if<models::lambda::FunctionRef>(&parsed)) {
            if (segment.find(reference->name) == std::string::npos) std::abort();
        }
    }
    (void)routes::lambda::actions::path_identifier(path);
    return 0;
}
