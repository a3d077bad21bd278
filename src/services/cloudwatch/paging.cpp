#include "services/cloudwatch/paging.hpp"

#include <limits>

#include "models/aws/paging.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch {

namespace {

using nlohmann::json;
namespace paging = models::aws::paging;

const paging::Refusals& refusals() {
    static const paging::Refusals texts{
        invalid_value("NextToken"), invalid_value("NextToken does not match request"),
        invalid_value("Invalid page bounds"), invalid_value("Invalid page bounds")};
    return texts;
}

}  // namespace

PageWindow page_window(const json& input, std::size_t total, std::string_view list,
                       std::size_t largest) {
    const paging::Scope scope{
        paging::scope_of({std::string(list), paging::without(input, {"NextToken"})})};
    std::uint64_t offset = 0;
    if (const json* token = member(input, "NextToken")) {
        if (!token->is_string()) throw invalid_value("NextToken");
        offset = paging::offset(token->get<std::string>(), scope, refusals());
    }
    std::optional<std::int64_t> size;
    if (const json* records = member(input, "MaxRecords")) {
        if (records->is_number_unsigned() &&
            records->get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            size = static_cast<std::int64_t>(records->get<std::uint64_t>());
        } else if (records->is_number_integer() && !records->is_number_unsigned()) {
            size = records->get<std::int64_t>();
        } else {
            throw invalid_value("MaxRecords");
        }
    }
    const auto checked = paging::page_size(size, {largest, largest}, refusals());
    const auto window = paging::cut(total, offset, checked, scope, refusals());
    return PageWindow{static_cast<std::size_t>(window.offset),
                      static_cast<std::size_t>(window.size), window.next};
}

json page(const json& input, json items, std::string_view list, std::size_t largest) {
    const auto window = page_window(input, items.size(), list, largest);
    json out = json::object();
    auto& all = items.get_ref<json::array_t&>();
    json::array_t kept(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(window.offset)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(window.end(all.size()))));
    out[std::string(list)] = std::move(kept);
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

}  // namespace quoravin::services::cloudwatch
