/*
 * Cuts one page out of a fully built result list: page_window turns the decoded cursor into bounds
 * and the next token, and page moves the chosen items into the answer.
 */
#include "services/cloudwatch/paging.hpp"

#include "models/error.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch {

using nlohmann::json;
namespace paging = models::aws::paging;

const paging::Refusals& page_refusals() {
    // Built once, on the first call; the last two entries share one text, so a bad size and a bad
    // offset read alike.
    static const paging::Refusals texts{
        invalid_value("NextToken"), invalid_value("NextToken does not match request"),
        invalid_value("Invalid page bounds"), invalid_value("Invalid page bounds")};
    return texts;
}

PageWindow page_window(const PageRequest& request, std::size_t total) {
    // Reading the cursor raises the refusal its decoding met, before the total plays any part.
    const auto& cursor = *request.cursor;
    const auto window =
        paging::cut(total, cursor.offset, cursor.size, request.scope, page_refusals());
    return PageWindow{static_cast<std::size_t>(window.offset),
                      static_cast<std::size_t>(window.size), window.next};
}

json page(const PageRequest& request, json items, std::string_view list) {
    const auto window = page_window(request, items.size());
    json out = json::object();
    auto& all = items.get_ref<json::array_t&>();
    // end() clamps to the list: offset 4 and size 2 over 5 items move only the item at index 4.
    json::array_t kept(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(window.offset)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(window.end(all.size()))));
    out[std::string(list)] = std::move(kept);
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

}  // namespace quoravin::services::cloudwatch
