// The settling of one import: the outcome its read gave (`Settled`), the import ledger type and
// `settle`, which the background task runs to turn the job COMPLETED or FAILED. Plain values and
// a free function; the ledger it is given is shared and thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "models/dynamodb/imports.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/exports/ledger.hpp"

namespace quoravin::services::dynamodb::imports {

using models::dynamodb::imports::ImportDescription;

// The table ARN of an import, the ledger's list filter.
const std::string& import_table_arn(const ImportDescription& description);

using ImportLedger = exports::ledger::JobLedger<ImportDescription, import_table_arn>;

struct Completed {
    std::uint64_t processed_size_bytes = 0;
    std::uint64_t processed_item_count = 0;
    std::uint64_t imported_item_count = 0;
    std::uint64_t error_count = 0;
};

using Settled = std::variant<Completed, models::dynamodb::exports::JobFailure>;

// The description with the outcome and the clock's now as its end, replacing the ledger's entry.
void settle(const ImportDescription& description, const Settled& outcome, ImportLedger& ledger,
            const clock::Clock& clock);

}  // namespace quoravin::services::dynamodb::imports
