// Scan: every item of a table or secondary index in scan order (partitions by the FNV-1a hash
// of their value, items by key inside each), one page at a time, optionally one parallel
// segment of it. Items::scan and Items::scan_parsed.
#include <utility>

#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/paging/paging.hpp"
#include "services/dynamodb/reads/reads.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/view/view.hpp"

namespace quoravin::services::dynamodb {

using read_records::ReadPage;

ReadPage Items::scan(const Region& region, read_records::Scan request) const {
    auto& read = request.read;
    const auto substitutions = expression::Substitutions::of(std::move(read.attributes.names),
                                                             std::move(read.attributes.values));
    const auto shape = reads::ReadShape::parse(read, substitutions, {}, reads::ReadMode::Scan);
    const read_records::ReadTarget target{read.table, read.index,
                                          std::move(read.exclusive_start_key)};
    return scan_parsed(region, target, shape, request.segment);
}

ReadPage Items::scan_parsed(const Region& region, const read_records::ReadTarget& target,
                            const reads::ReadShape& shape,
                            std::optional<read_records::Segment> segment) const {
    const auto found = item_table(region, target.table);
    paging::Page page;
    std::optional<reads::ViewReply> reply;
    {
        const auto reading = found->read();
        tables::usable(reading->description);
        const auto view = reads::view(*reading, target.index, shape);
        std::optional<view::Position> start;
        if (target.exclusive_start_key) start = view->position(*target.exclusive_start_key);
        const auto walk = view->scan(std::move(start), segment);
        page = paging::page(walk, shape.limit, ddb_.limits().page_size,
                            shape.filter ? &*shape.filter : nullptr);
        reply = view->detached(found->name());
    }
    // Projection and copies happen after the table is unlocked.
    return shape.respond(page, *reply);
}

}  // namespace quoravin::services::dynamodb
