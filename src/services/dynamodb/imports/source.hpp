// Reading an import's source: every object under the key prefix, in key order, one at a time
// (its bytes dropped once parsed), inflated within a bound when gzip, checked as UTF-8 and split
// into CSV or DynamoDB JSON records. Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "models/dynamodb/imports.hpp"
#include "services/dynamodb/imports/gzip_reader.hpp"
#include "services/dynamodb/imports/record.hpp"
#include "services/invocation/objects.hpp"

namespace quoravin::services::dynamodb::imports::source {

struct Limits {
    // Past it the read fails.
    std::size_t max_inflated_bytes = gzip_reader::max_inflated_bytes;
    // Past it the read fails (1 GiB of stored bytes).
    std::uint64_t max_stored_bytes = std::uint64_t{1} << 30;
};

struct SourceRead {
    std::vector<models::dynamodb::Item> items;
    std::uint64_t processed_size_bytes = 0;
    std::uint64_t processed_item_count = 0;
    std::uint64_t invalid_records = 0;
};

// The records of every object under the prefix. Throws the reader's AwsError, or
// "LimitExceededException" once the stored bytes pass the limit or an object inflates past its
// own.
SourceRead read(const invocation::ObjectReader& reader, const models::dynamodb::imports::ImportRequest& request,
                const Limits& limits = {});

// The records of one object's bytes, in order: one invalid record for an object that does not
// inflate or is not UTF-8. Throws "LimitExceededException" for one that inflates past the bound.
std::vector<Record> object_records(std::string_view bytes, const models::dynamodb::imports::ImportRequest& request,
                                   const Limits& limits = {});

}  // namespace quoravin::services::dynamodb::imports::source
