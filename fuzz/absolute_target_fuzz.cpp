// Feeds arbitrary request targets to the absolute-form reader: a target it takes names a
// non-empty authority without white space, user information or fragment, its origin form
// starts with "/" and ends as the target does, and reading the origin form again finds nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "routes/server/message.hpp"

namespace server = quoravin::routes::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    auto form = server::absolute_form(target);
    if (!form) return 0;
    if (form->authority.empty() ||
        form->authority.find_first_of("@# \t/?") != std::string_view::npos) {
        __builtin_trap();
    }
    if (form->origin.empty() || form->origin.front() != '/') __builtin_trap();
    if (form->origin.find('#') != std::string::npos) __builtin_trap();
    std::string_view origin(form->origin);
    if (origin != "/" &&
        !target.ends_with(origin.front() == '/' && origin.size() > 1 && origin[1] == '?'
                              ? origin.substr(1)
                              : origin)) {
        __builtin_trap();
    }
    if (server::absolute_form(form->origin)) __builtin_trap();
    server::HttpRequest request;
    request.target = std::string(target);
    request.headers = {{"Host", "other"}};
    server::take_absolute_form(request);
    if (request.target != form->origin || request.headers.size() != 1 ||
        request.headers[0].second != form->authority) {
        __builtin_trap();
    }
    return 0;
}
