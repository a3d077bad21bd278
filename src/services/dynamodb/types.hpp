// The vocabulary that the components of the DynamoDB service share in their signatures: the
// model records they take and answer, the table handles of the catalog, and the parsed forms of
// key conditions. Names only; nothing here holds state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/dynamodb/backup.hpp"
#include "models/dynamodb/batches.hpp"
#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/global_tables.hpp"
#include "models/dynamodb/imports.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/reads.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/settings.hpp"
#include "models/dynamodb/statements.hpp"
#include "models/dynamodb/streams.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/transactions.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/table_state/catalog.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/guards/guards.hpp"
#include "services/dynamodb/table_rules/index_rules.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::dynamodb::reads {
struct ReadShape;
}

namespace quoravin::services::dynamodb::transact_actions {
struct ParsedAction;
}

namespace quoravin::services::dynamodb::transact_get {
struct ParsedGet;
}

namespace quoravin::services::dynamodb::partiql::ast {
struct Statement;
struct Select;
}  // namespace quoravin::services::dynamodb::partiql::ast

namespace quoravin::services::dynamodb::streams {
class Streams;
class StreamHandle;
}  // namespace quoravin::services::dynamodb::streams

namespace quoravin::services::dynamodb::expiry {
class Expiry;
}

namespace quoravin::services::dynamodb::policies {
struct StoredPolicy;
}

namespace quoravin::services::dynamodb::vault {
class Vault;
}

namespace quoravin::services::dynamodb::pitr {
class DeletedJournals;
}  // namespace quoravin::services::dynamodb::pitr

namespace quoravin::services::dynamodb::replicas::replication {
class Replication;
}

namespace quoravin::services::dynamodb::replicas::legacy {
class GlobalTables;
}

namespace quoravin::services::partitions::link {
class RegionLink;
}

namespace quoravin::services::loops {
class Pace;
}

namespace quoravin::services::invocation {
class DestinationWriter;
}

namespace quoravin::services::dynamodb::recent {
template <class Request, class Outcome, class Failed>
class RecentTransactions;
}

namespace quoravin::services::dynamodb {

using table_state::SharedTable;
using table_state::TableSet;
namespace batch_records = models::dynamodb::batches;
namespace item_records = models::dynamodb::items;
namespace transact_records = models::dynamodb::transactions;
namespace read_records = models::dynamodb::reads;
namespace statement_records = models::dynamodb::statements;
namespace stream_records = models::dynamodb::streams;
namespace backup_records = models::dynamodb::backup;
namespace global_records = models::dynamodb::global_tables;

// The key condition of a Query: a parsed KeyConditionExpression or KeyConditions entries, both
// resolved against the key schema of the table or index read.
using ParsedKeyConditions =
    std::variant<expression::ast::Condition,
                 std::vector<models::dynamodb::conditions::LegacyCondition>>;

}  // namespace quoravin::services::dynamodb
