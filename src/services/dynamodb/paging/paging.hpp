// One page cut from an item sequence: items are pulled one at a time and counted, measured and
// filtered until the sequence ends, Limit items were read or the bytes read reach the page
// limit. Pure over the sequence it is handed; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "models/dynamodb/items.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::paging {

// One item of a sequence and its size in bytes.
struct PageItem {
    SharedItem item;
    std::uint64_t size = 0;
};

// Pulls the next item; nothing at the end. The sequence is not pulled past the page's end.
using Sequence = std::function<std::optional<PageItem>()>;

struct Page {
    std::vector<SharedItem> kept;  // the items that passed the filter, in read order
    std::uint64_t read = 0;        // items read, before the filter
    std::uint64_t bytes = 0;       // their total size
    SharedItem last;               // the last item read when the page was cut short
};

// Stops after the item that makes `read` reach `limit` or `bytes` reach `page_bytes`.
Page page(const Sequence& next, std::optional<std::uint32_t> limit, std::uint64_t page_bytes,
          const expression::ast::Condition* filter);

}  // namespace quoravin::services::dynamodb::paging
