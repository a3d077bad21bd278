// The console's control messages and its size parameters come from the client as they are.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "models/ec2/console.hpp"
#include "routes/ec2/console_control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)quoravin::routes::ec2::console::parse_control(text);
    const std::string reason = quoravin::routes::ec2::console::close_reason(text);
    if (reason.size() > quoravin::routes::ec2::console::close_reason_limit) __builtin_trap();

    // The first half is "cols", the rest "rows".
    std::map<std::string, std::string> query{{"cols", std::string(text.substr(0, size / 2))},
                                             {"rows", std::string(text.substr(size / 2))}};
    try {
        auto parsed = quoravin::models::ec2::console::TerminalSize::parse(query);
        if (parsed.cols < 1 || parsed.cols > 1000 || parsed.rows < 1 || parsed.rows > 1000)
            __builtin_trap();
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
