// ExportJob: what the background task of one export owns (its description, folder, records
// fixed at request time, writer, ledger and clock), and `run`, the task that renders the data
// file, writes the objects in order and settles the job. A job belongs to its one task thread;
// the ledger, writer and clock it holds are shared and thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/dynamodb/exports.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/exports/files.hpp"
#include "services/dynamodb/exports/ledger.hpp"
#include "services/dynamodb/exports/lines.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/invocation/objects.hpp"

namespace quoravin::services::dynamodb::exports {

using models::dynamodb::exports::JobFailure;

// The table ARN of an export, the ledger's list filter.
const std::string& export_table_arn(const ExportDescription& description);

using ExportLedger = ledger::JobLedger<ExportDescription, export_table_arn>;

// The records of one export, fixed at request time, and their billed size: for each the stored
// size of its item, or of a change's new image, else its old one.
struct ExportRecords {
    std::vector<lines::ExportRecord> records;
    std::uint64_t billed_size = 0;
};

struct ExportJob {
    ExportDescription description;
    files::ExportFolder folder;
    // Shared item pointers taken at request time; the task renders them.
    std::vector<lines::ExportRecord> records;
    std::string data_name;
    std::uint64_t billed_size = 0;
    // Set when the caller may not write into the destination: the task writes nothing and
    // settles FAILED with it.
    std::optional<JobFailure> refused;
    std::shared_ptr<const invocation::ObjectWriter> writer;
    std::shared_ptr<ExportLedger> ledger;
    clock::ClockHandle clock;
};

// Writes "_started", the data file, the file manifest pair and the summary manifest pair into
// the destination bucket, stopping at the first failed write, then settles the ledger entry
// COMPLETED or FAILED. Never throws.
void run(ExportJob job);

}  // namespace quoravin::services::dynamodb::exports
