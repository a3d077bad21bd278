/*
 * Pages IAM listings by turning a caller's marker and MaxItems into an offset and a size. The
 * token work is left to models::aws::paging; this code supplies the IAM limits, the IAM errors and
 * the binding to scope and filter. `encode` and `decode` must build that binding alike, so both go
 * through `bound`.
 */
#include "services/iam/paging.hpp"

#include "models/aws/paging.hpp"
#include "models/error.hpp"

namespace quoravin::services::iam::paging {

namespace {

namespace shared = models::aws::paging;

constexpr std::uint64_t default_page = 100;
constexpr std::uint64_t largest_page = 1000;

AwsError invalid_marker() { return AwsError("InvalidInput", "Invalid IAM pagination marker", 400); }

// Built once, on first use, and shared by reference. The three marker refusals carry the same
// error, so a caller cannot tell from it which check failed.
const shared::Refusals& refusals() {
    static const shared::Refusals texts{
        invalid_marker(), invalid_marker(), invalid_marker(),
        AwsError("ValidationError", "MaxItems must be between 1 and 1000", 400)};
    return texts;
}

shared::Scope bound(std::string_view scope, std::string_view filter) {
    return {shared::scope_of({std::string(scope), std::string(filter)})};
}

}  // namespace

std::string encode(std::uint64_t offset, std::string_view scope, std::string_view filter) {
    return shared::issue(bound(scope, filter), offset);
}

std::uint64_t decode(std::string_view marker, std::string_view scope, std::string_view filter) {
    return shared::offset(std::string(marker), bound(scope, filter), refusals());
}

Request request(std::string_view scope, std::string_view filter,
                const std::optional<std::string>& marker, std::optional<std::int64_t> max_items) {
    const auto size = shared::page_size(max_items, {default_page, largest_page}, refusals());
    // A missing marker starts at 0, while an empty string counts as a marker and is decoded.
    const std::uint64_t offset = marker ? decode(*marker, scope, filter) : 0;
    return {static_cast<std::size_t>(offset), static_cast<std::size_t>(size)};
}

Window window(std::size_t count, std::string_view scope, std::string_view filter,
              const std::optional<std::string>& marker, std::optional<std::int64_t> max_items) {
    const auto asked = request(scope, filter, marker, max_items);
    const auto cut = shared::cut(count, asked.offset, asked.size, bound(scope, filter), refusals());
    // The last page is cut short: offset 200 of 250 items with size 100 gives 50.
    return {static_cast<std::size_t>(cut.offset),
            static_cast<std::size_t>(cut.end(count) - cut.offset), cut.next};
}

}  // namespace quoravin::services::iam::paging
