// Catalog: every Lambda function of every region, in memory only. Records are immutable and
// shared: readers take a pointer under the one mutex, and every change copies the record once,
// changes the copy and swaps it in, so a failed change leaves nothing behind and readers never
// see a half-made record. Safe for any number of threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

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
    // The record, or none when missing.
    Record lookup(std::string_view region, std::string_view name) const;
    // Every function of the region, in byte order of the names.
    std::vector<Record> records(std::string_view region) const;
    // At most `count` functions of the region in byte order of the names, from the first whose
    // name follows `after` (from the first without it); the cost grows with `count`, not with
    // the region's functions.
    std::vector<Record> records_after(std::string_view region,
                                      const std::optional<std::string>& after,
                                      std::size_t count) const;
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
        // A change that needs the record as it was gets the stored one, which never changes.
        if constexpr (std::is_invocable_v<Change, FunctionRecord&, const Record&>) {
            auto value = change(*working, slot);
            slot = std::move(working);
            return value;
        } else {
            auto value = change(*working);
            slot = std::move(working);
            return value;
        }
    }

    // The functions of one region by name, in open addressing: a slot holds the name's hash
    // and the record, so a lookup reads one slot and then the record, whose name sits beside
    // its reference count; a node-based map would chase two more pointers, each a cache miss
    // once a region holds many functions. Not synchronised: the catalog's mutex guards it.
    class Functions {
      public:
        Record* find(std::string_view name);
        const Record* find(std::string_view name) const;
        // False when the name is taken.
        bool insert(Record record);
        // The removed record, or none.
        Record remove(std::string_view name);
        std::size_t size() const { return live_; }
        // The names in byte order, which listings page through.
        const std::set<std::string, std::less<>>& names() const { return names_; }
        template <class Visit>
        void each(Visit&& visit) const {
            for (const auto& slot : slots_) {
                if (slot.state == State::Full) visit(slot.record);
            }
        }

      private:
        enum class State : std::uint8_t { Empty, Full, Deleted };
        struct Slot {
            std::size_t hash = 0;
            State state = State::Empty;
            Record record;
        };
        std::size_t position(std::string_view name, std::size_t hash) const;
        void grow();

        std::vector<Slot> slots_;
        std::set<std::string, std::less<>> names_;
        std::size_t live_ = 0;
        std::size_t used_ = 0;  // full and deleted slots
    };

  private:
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

// The changes of an existing record, each run on the working copy inside Catalog::revise. They
// take every fresh value (identifiers, times, role ids) from the caller and call nothing out.

// "$LATEST" takes the settings the change names and the new revision and time; returns it.
LambdaFunction update_configuration(FunctionRecord& record,
                                    const models::lambda::ConfigurationChange& change,
                                    const std::optional<std::string>& role_id,
                                    std::string revision_id, models::lambda::Instant time);
// "$LATEST" takes the package, revision and time; returns it.
LambdaFunction replace_code(FunctionRecord& record, models::lambda::CodePackage package,
                            std::string revision_id, models::lambda::Instant time);
// Removes a published version unless an alias names its number; returns the removed version.
LambdaFunction delete_version(FunctionRecord& record, std::string_view text);
// Adds an alias to "$LATEST" or an existing version number; returns it.
Alias create_alias(FunctionRecord& record, std::string_view name, std::string_view function_version,
                   std::string_view description, std::string revision_id);
void delete_alias(FunctionRecord& record, std::string_view name);
void add_tags(FunctionRecord& record, const std::map<std::string, std::string>& tags);
void remove_tags(FunctionRecord& record, const std::vector<std::string>& keys);
// Appends the permission's statement under the qualifier (which must resolve); returns it.
nlohmann::json add_permission(FunctionRecord& record, const std::optional<std::string>& qualifier,
                              const models::lambda::Permission& permission);
// Removes the statements of that id under the qualifier; the key stays, perhaps empty.
void remove_permission(FunctionRecord& record, const std::optional<std::string>& qualifier,
                       std::string_view statement_id);

// A non-empty text of ASCII digits.
bool all_digits(std::string_view text);

}  // namespace quoravin::services::lambda::catalog
