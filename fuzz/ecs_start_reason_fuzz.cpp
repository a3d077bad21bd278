// A failed container run's error text ends with whatever the host tool wrote, and a task
// definition's cpu and memory are texts its author chose: the stop reason and the number reader
// take anything. The reason always begins with one of the two prefixes followed by a text without
// surrounding white space, and parse gives only numbers above 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "services/ecs/launch/launch.hpp"
#include "services/ecs/runtime/runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reason = quoravin::services::ecs::runtime::start_reason(text);
    if (!reason.starts_with("CannotPullContainerError: ") &&
        !reason.starts_with("CannotStartContainerError: "))
        std::abort();
    std::string_view told(reason);
    told.remove_prefix(told.find(": ") + 2);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (!told.empty() && (blank(told.front()) || blank(told.back()))) std::abort();
    const auto number = quoravin::services::ecs::launch::parse(std::string(text));
    if (number && *number <= 0) std::abort();
    return 0;
}
