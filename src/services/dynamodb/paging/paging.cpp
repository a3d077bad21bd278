/*
 * Cuts one page by pulling items until the sequence ends or a limit is reached.
 */
#include "services/dynamodb/paging/paging.hpp"

namespace quoravin::services::dynamodb::paging {

Page page(const Sequence& next, std::optional<std::uint32_t> limit, std::uint64_t page_bytes,
          const expression::ast::Condition* filter) {
    Page out;
    while (auto item = next()) {
        ++out.read;
        out.bytes += item->size;
        if (filter == nullptr || filter->matches(*item->item)) out.kept.push_back(item->item);
        // Both limits count what was read, before the filter.
        if ((limit && out.read >= *limit) || out.bytes >= page_bytes) {
            // The filter may have dropped this item, but it still marks where reading stopped. It
            // stays empty when the sequence ends first.
            out.last = std::move(item->item);
            break;
        }
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::paging
