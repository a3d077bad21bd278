// The read shape of Query and Scan: Select, the projection, the filter, Limit, ConsistentRead
// and ReturnConsumedCapacity parsed and checked once per request, and the page reply built from
// it; and the projection of reads by key (GetItem, TransactGetItems, BatchGetItem). A shape is
// immutable once parsed and safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/reads.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/expression/projection.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::paging {
struct Page;
}

namespace quoravin::services::dynamodb::reads {

namespace ast = expression::ast;
using models::dynamodb::conditions::ReadProjection;
using models::dynamodb::reads::ReadPage;
using models::dynamodb::reads::ReadRequest;
using models::dynamodb::reads::Select;

enum class ReadMode { Query, Scan };

// A parsed projection: its paths in written order (which attributes a read needs) and the
// tree that cuts items down to them, built once.
class Projected {
  public:
    explicit Projected(ast::Projection projection);
    const ast::Projection& projection() const { return projection_; }
    // The projected copy of `item`; may be empty.
    Item apply(const Item& item) const { return tree_.apply(item); }

  private:
    ast::Projection projection_;
    expression::projection::Tree tree_;
};

// What a view contributes to a reply: the LastEvaluatedKey it makes of one of its items, and
// the consumed capacity of a number of half read units.
struct ViewReply {
    std::function<Item(const Item&)> last_key;
    std::function<ConsumedCapacity(CapacityUnits)> consumed;
};

struct ReadShape {
    std::optional<ast::Condition> filter;
    std::optional<Projected> projection;
    std::optional<std::uint32_t> limit;
    // "Filter Expression" for an expression or no filter, "QueryFilter" for a legacy map.
    std::string_view filter_name = "Filter Expression";
    bool consistent_read = false;
    // Set by builders that filter on keys on purpose; parse leaves it clear.
    bool keys_may_be_filtered = false;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    Select select = Select::ALL_ATTRIBUTES;

    // Checks Select against the projection and the index, parses the filter and the projection,
    // and refuses substitutions that neither they nor the key condition (`used`) used. Throws
    // AwsError.
    static ReadShape parse(const ReadRequest& request,
                           const expression::Substitutions& substitutions,
                           const expression::References& used, ReadMode mode);

    // Query only: a filter naming a key attribute of `schema` is refused. Throws AwsError.
    void keys_unfiltered(const KeySchema& schema) const;

    // The reply of one page: kept items projected (none for COUNT), the capacity of the bytes
    // read, the LastEvaluatedKey of a page cut short, the counts.
    ReadPage respond(const paging::Page& page, const ViewReply& view) const;
};

// The projection of a read by key: ProjectionExpression or AttributesToGet with the request's
// ExpressionAttributeNames, every one of which must be used. Nothing for all attributes. Throws
// AwsError.
std::optional<Projected> names_projection(const ReadProjection& projection,
                                          const std::map<std::string, std::string>& names);

}  // namespace quoravin::services::dynamodb::reads
