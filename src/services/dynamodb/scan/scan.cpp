// Scan: every item of a table or secondary index in scan order (partitions by the FNV-1a hash
// of their value, items by key inside each), one page at a time, optionally one parallel
// segment of it. Items::scan and Items::scan_parsed.
#include <utility>

#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/reads/reads.hpp"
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
    return read_page(region, target, shape, [&](const view::ItemView& view) {
        std::optional<view::Position> start;
        if (target.exclusive_start_key) start = view.position(*target.exclusive_start_key);
        return view.scan(std::move(start), segment);
    });
}

}  // namespace quoravin::services::dynamodb
