// Catalog: every Lambda function of every region, in memory only. Records are immutable and
// shared: readers take a pointer under the one mutex, and every change copies the record once,
// changes the copy and swaps it in, so a failed change leaves nothing behind and readers never
// see a half-made record. Safe for any number of threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/lambda/function.hpp"
#include "services/lambda/errors.hpp"

namespace quoravin::services::lambda::catalog {

using models::lambda::Alias;
using models::lambda::FunctionRecord;
using models::lambda::LambdaFunction;
using Record = std::shared_ptr<const FunctionRecord>;

class Catalog {
  public:
    // Throws "ResourceConflictException" (409) "Function already exist: {name}" when the region
    // has a function of the record's name.
    void insert(std::string_view region, FunctionRecord record);
    bool contains(std::string_view region, std::string_view name) const;
    // Throws function_not_found(shown) when missing.
    Record record(std::string_view region, std::string_view name, std::string_view shown) const;
    // Every function of the region, in byte order of the names.
    std::vector<Record> records(std::string_view region) const;
    // The removed record; throws function_not_found(shown) when missing.
    Record remove(std::string_view region, std::string_view name, std::string_view shown);

    // Runs `change` on a copy of the stored record and stores the copy when it returns; an
    // AwsError thrown by `change` leaves the stored record as it was. `change` must not call out
    // (the catalog is locked while it runs).
    template <class Change>
    auto revise(std::string_view region, std::string_view name, std::string_view shown,
                Change&& change) {
        std::lock_guard lock(mutex_);
        Record& slot = find(region, name, shown);
        auto working = std::make_shared<FunctionRecord>(*slot);
        auto value = change(*working);
        slot = std::move(working);
        return value;
    }

  private:
    // Hashed by name, so a lookup costs the same in a region of any size; listings sort.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using Functions = std::unordered_map<std::string, Record, NameHash, std::equal_to<>>;
    Record& find(std::string_view region, std::string_view name, std::string_view shown);

    mutable std::mutex mutex_;
    std::map<std::string, Functions, std::less<>> regions_;
};

// The configuration a qualifier names: none or "$LATEST", a version number, else an alias.
// The reference points into the record and lives as long as it does.
const LambdaFunction& resolve(const FunctionRecord& record,
                              const std::optional<std::string>& qualifier);
// A published version by its decimal text ("007" is 7).
const LambdaFunction& version(const FunctionRecord& record, std::string_view text);
Alias alias(const FunctionRecord& record, std::string_view name);

// Publishes "$LATEST" unless the highest version already holds its revision; returns the
// version published or found.
LambdaFunction publish(FunctionRecord& record, std::string_view description);

// A non-empty text of ASCII digits.
bool all_digits(std::string_view text);

}  // namespace quoravin::services::lambda::catalog
