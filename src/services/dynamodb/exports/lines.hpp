// ExportRecord: one exported item (full export) or one item change (incremental export), and its
// line in DynamoDB JSON or Ion. Records hold shared read-only items, so fixing an export's records
// at request time copies pointers; a record is safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::exports::lines {

using ItemPointer = std::shared_ptr<const models::dynamodb::Item>;

struct FullRecord {
    ItemPointer item;
};

// An item change; an absent image is a null pointer (no old image for an insert or under
// NEW_IMAGE, no new image for a deletion).
struct ChangeRecord {
    ItemPointer old_image;
    ItemPointer new_image;
    models::dynamodb::Item keys;
    // Microseconds since the Unix epoch.
    std::int64_t write_time_micros = 0;
};

struct ExportRecord {
    std::variant<FullRecord, ChangeRecord> record;

    // Appends the record's line, without line end, to `out`.
    void line(models::dynamodb::exports::ExportFormat format, std::string& out) const;
    std::string line(models::dynamodb::exports::ExportFormat format) const;
};

}  // namespace quoravin::services::dynamodb::exports::lines
