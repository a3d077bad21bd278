/*
 * Keeps the Lambda functions of each region and applies changes to a function's versions, aliases,
 * tags and permissions. `Catalog` guards its regions with one mutex and hands out shared pointers
 * to constant records, so a reader keeps a consistent snapshot while others insert or remove. Each
 * region pairs a hash table for lookup by name with an ordered set of names for paging, and the
 * two must change together. The free functions take no lock and edit a record in place, so the
 * caller must own the record it passes.
 */
#include "services/lambda/catalog.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "services/lambda/access.hpp"
#include "services/lambda/validation.hpp"

namespace quoravin::services::lambda::catalog {

namespace {

std::size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// Returns the slot that holds `name`, or the empty slot that ends its probe, which is where
// `insert` puts a new record. The table must have slots, so callers test for that or grow first.
// The three-quarters limit in `insert` keeps a slot empty; without one, the search for a missing
// name would not end.
std::size_t Catalog::Functions::position(std::string_view name, std::size_t hash) const {
    // Linear probing over a power-of-two table that always keeps an empty slot.
    const auto mask = slots_.size() - 1;
    // In a table of 16 the mask is 15: hash 31 starts at slot 15 and goes on to slot 0.
    for (auto at = hash & mask;; at = (at + 1) & mask) {
        const auto& slot = slots_[at];
        if (slot.state == State::Empty) return at;
        // Deleted slots fall through here, so names stored beyond them stay reachable. Their
        // record has been moved away, so the state must be tested before the record is read.
        if (slot.state == State::Full && slot.hash == hash && slot.record->latest.name == name) {
            return at;
        }
    }
}

const Record* Catalog::Functions::find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const auto& slot = slots_[position(name, name_hash(name))];
    return slot.state == State::Full ? &slot.record : nullptr;
}

Record* Catalog::Functions::find(std::string_view name) {
    return const_cast<Record*>(std::as_const(*this).find(name));
}

// Rebuilds the table from the live records alone, which drops deleted slots, so `used_` falls back
// to `live_`. With 12 live the bound is 13 × 8 = 104: 16 × 3 and 32 × 3 fall short, and 64 is
// taken. With 5 live and 7 deleted it is 48, which 16 × 3 meets, so the size stays 16.
void Catalog::Functions::grow() {
    auto old = std::move(slots_);
    // Room for twice the live records at most three-quarters full.
    std::size_t capacity = 16;
    while (capacity * 3 < (live_ + 1) * 2 * 4) capacity *= 2;
    slots_.assign(capacity, Slot{});
    used_ = live_;
    const auto mask = capacity - 1;
    for (auto& slot : old) {
        if (slot.state != State::Full) continue;
        auto at = slot.hash & mask;
        while (slots_[at].state != State::Empty) at = (at + 1) & mask;
        slots_[at] = std::move(slot);
    }
}

bool Catalog::Functions::insert(Record record) {
    // Deleted slots count as used, because they lengthen probes too. A table without slots grows
    // to 16 on its first insert; from there the 13th used slot triggers growth, as 13 × 4 = 52
    // exceeds 48.
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    const auto hash = name_hash(record->latest.name);
    auto& slot = slots_[position(record->latest.name, hash)];
    if (slot.state == State::Full) return false;
    // The probe passes deleted slots; reusing the first of them would need a second walk.
    names_.insert(record->latest.name);
    slot = Slot{hash, State::Full, std::move(record)};
    ++live_;
    ++used_;
    return true;
}

Record Catalog::Functions::remove(std::string_view name) {
    if (slots_.empty()) return nullptr;
    auto& slot = slots_[position(name, name_hash(name))];
    if (slot.state != State::Full) return nullptr;
    // Marked Deleted and not Empty, since an empty slot would cut off the probe for names stored
    // behind it. `used_` stays as it is; only `grow` wins the slot back.
    slot.state = State::Deleted;
    if (auto named = names_.find(name); named != names_.end()) names_.erase(named);
    --live_;
    return std::move(slot.record);
}

void Catalog::insert(std::string_view region, FunctionRecord record) {
    // Copied first, because `record` has been moved from by the time the message needs the name.
    auto name = record.latest.name;
    std::lock_guard lock(mutex_);
    auto& functions = regions_.try_emplace(std::string(region)).first->second;
    if (!functions.insert(std::make_shared<const FunctionRecord>(std::move(record)))) {
        throw AwsError("ResourceConflictException", "Function already exist: " + name, 409);
    }
}

bool Catalog::contains(std::string_view region, std::string_view name) const {
    return lookup(region, name) != nullptr;
}

// Returns a copy of the shared pointer made under the lock, so the record stays valid even if the
// function is removed right afterwards.
Record Catalog::lookup(std::string_view region, std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = regions_.find(region);
    if (found == regions_.end()) return nullptr;
    const auto* record = found->second.find(name);
    return record ? *record : nullptr;
}

Record Catalog::record(std::string_view region, std::string_view name,
                       std::string_view shown) const {
    auto found = lookup(region, name);
    if (!found) throw errors::function_not_found(shown);
    return found;
}

std::vector<Record> Catalog::records(std::string_view region) const {
    std::vector<Record> result;
    {
        std::lock_guard lock(mutex_);
        auto found = regions_.find(region);
        if (found == regions_.end()) return result;
        result.reserve(found->second.size());
        found->second.each([&](const Record& record) { result.push_back(record); });
    }
    // Sorted outside the lock: the records themselves never change.
    std::sort(result.begin(), result.end(), [](const Record& a, const Record& b) {
        return a->latest.name < b->latest.name;
    });
    return result;
}

std::vector<Record> Catalog::records_after(std::string_view region,
                                           const std::optional<std::string>& after,
                                           std::size_t count) const {
    std::vector<Record> result;
    std::lock_guard lock(mutex_);
    auto found = regions_.find(region);
    if (found == regions_.end()) return result;
    const auto& functions = found->second;
    const auto& names = functions.names();
    // Starts strictly behind `after`, whether or not that name still exists, so a function removed
    // between two pages does not break the paging.
    for (auto at = after ? names.upper_bound(*after) : names.begin();
         at != names.end() && result.size() < count; ++at) {
        // The set holds exactly the live names, so this lookup does not give null.
        result.push_back(*functions.find(*at));
    }
    return result;
}

Record Catalog::remove(std::string_view region, std::string_view name, std::string_view shown) {
    std::lock_guard lock(mutex_);
    auto found = regions_.find(region);
    if (found != regions_.end()) {
        if (auto removed = found->second.remove(name)) return removed;
    }
    throw errors::function_not_found(shown);
}

// Takes no lock and returns a reference into the table. The caller must hold `mutex_` for as long
// as it uses the reference, since an insert can move the slots.
Record& Catalog::find(std::string_view region, std::string_view name, std::string_view shown) {
    auto found = regions_.find(region);
    if (found != regions_.end()) {
        if (auto* record = found->second.find(name)) return *record;
    }
    throw errors::function_not_found(shown);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Accepts one leading "+" and leading zeros, so "+03" finds version 3. Empty text, other
// characters and numbers beyond 64 bits, for which `from_chars` reports an error, end in the same
// not-found error as an unknown number.
const LambdaFunction& version(const FunctionRecord& record, std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t number = 0;
    if (all_digits(digits)) {
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            auto found = record.versions.find(number);
            if (found != record.versions.end()) return found->second;
        }
    }
    throw errors::function_not_found(record.latest.arn + ":" + std::string(text));
}

Alias alias(const FunctionRecord& record, std::string_view name) {
    auto found = record.aliases.find(std::string(name));
    if (found == record.aliases.end()) {
        throw errors::alias_not_found(record.latest.arn + ":" + std::string(name));
    }
    return found->second;
}

// Digits name a version and other text names an alias, so "+3" is looked up as an alias here,
// unlike in `version`. The recursion goes one step deep, because `create_alias` stores only the
// latest marker or plain digits.
const LambdaFunction& resolve(const FunctionRecord& record,
                              const std::optional<std::string>& qualifier) {
    if (!qualifier || *qualifier == models::lambda::latest_version) return record.latest;
    if (all_digits(*qualifier)) return version(record, *qualifier);
    const auto named = alias(record, *qualifier);
    return resolve(record, named.function_version);
}

LambdaFunction publish(FunctionRecord& record, std::string_view description) {
    // An equal revision id means the function was not edited since its highest version was
    // published, so that version is returned and `description` is ignored. The copy made below
    // keeps the revision id, which is what this test relies on.
    if (!record.versions.empty() &&
        record.versions.rbegin()->second.revision_id == record.latest.revision_id) {
        return record.versions.rbegin()->second;
    }
    // Deleting a version does not lower `last_version`, so numbers are not reused: after version 3
    // is deleted the next one is 4.
    const auto number = record.last_version + 1;
    LambdaFunction published = record.latest;
    published.version = std::to_string(number);
    if (!description.empty()) published.description = std::string(description);
    record.versions.emplace(number, published);
    record.last_version = number;
    return published;
}

LambdaFunction update_configuration(FunctionRecord& record,
                                    const models::lambda::ConfigurationChange& change,
                                    const std::optional<std::string>& role_id,
                                    std::string revision_id, models::lambda::Instant time) {
    auto& latest = record.latest;
    if (change.runtime) latest.runtime = change.runtime;
    // The role and its id change together; a role given without an id clears the old id.
    if (change.role) {
        latest.role = *change.role;
        latest.role_id = role_id;
    }
    if (change.handler) latest.handler = change.handler;
    if (change.description) latest.description = *change.description;
    if (change.timeout) latest.timeout = *change.timeout;
    if (change.memory_size) latest.memory_size = *change.memory_size;
    if (change.environment) latest.environment = *change.environment;
    // Set even when `change` is empty, so a new id here makes the next `publish` create a version.
    latest.revision_id = std::move(revision_id);
    latest.last_modified = time;
    return latest;
}

LambdaFunction replace_code(FunctionRecord& record, models::lambda::CodePackage package,
                            std::string revision_id, models::lambda::Instant time) {
    record.latest.code = std::move(package);
    record.latest.revision_id = std::move(revision_id);
    record.latest.last_modified = time;
    return record.latest;
}

LambdaFunction delete_version(FunctionRecord& record, std::string_view text) {
    auto removed = version(record, text);
    const auto number = std::stoull(removed.version);
    std::string referencing;
    for (const auto& [name, alias] : record.aliases) {
        if (alias.function_version == models::lambda::latest_version) continue;
        // Aliases keep the version text they were given, so "03" is cut to "3" before it is
        // compared. A lone "0" keeps its digit.
        const auto& named = alias.function_version;
        std::string_view digits = named;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits == removed.version) {
            if (!referencing.empty()) referencing += ", ";
            referencing += name;
        }
    }
    if (!referencing.empty()) {
        throw AwsError("ResourceConflictException",
                       "Unable to delete version because the following aliases reference it: [" +
                           referencing + "]",
                       409);
    }
    record.versions.erase(number);
    return removed;
}

Alias create_alias(FunctionRecord& record, std::string_view name, std::string_view function_version,
                   std::string_view description, std::string revision_id) {
    if (function_version != models::lambda::latest_version) {
        // Stricter than `version`, which would take "+3": stored like that, the text would later
        // be read by `resolve` as an alias name.
        if (!all_digits(function_version)) {
            throw errors::function_not_found(record.latest.arn + ":" + std::string(function_version));
        }
        version(record, function_version);
    }
    Alias alias{std::string(name), record.latest.arn + ":" + std::string(name),
                std::string(function_version), std::string(description), std::move(revision_id)};
    if (record.aliases.contains(alias.name)) {
        throw AwsError("ResourceConflictException", "Alias already exists: " + alias.arn, 409);
    }
    record.aliases.emplace(alias.name, alias);
    return alias;
}

void delete_alias(FunctionRecord& record, std::string_view name) {
    // Called only for its throw when the alias does not exist.
    alias(record, name);
    record.aliases.erase(std::string(name));
}

void add_tags(FunctionRecord& record, const std::map<std::string, std::string>& tags) {
    // A new value replaces the old one of the same key. The check needs the merged result, so when
    // it throws the tags are already in `record`, and the caller must not keep that record.
    for (const auto& [key, value] : tags) record.tags[key] = value;
    // The same limits as at creation hold for the tags a function ends up with.
    validation::check_tags(record.tags);
}

void remove_tags(FunctionRecord& record, const std::vector<std::string>& keys) {
    for (const auto& key : keys) record.tags.erase(key);
}

namespace {

bool has_sid(const nlohmann::json& statement, std::string_view id) {
    auto found = statement.find("Sid");
    return found != statement.end() && found->is_string() &&
           found->get_ref<const std::string&>() == id;
}

}  // namespace

nlohmann::json add_permission(FunctionRecord& record, const std::optional<std::string>& qualifier,
                              const models::lambda::Permission& permission) {
    // Throws for a qualifier that names nothing, before a policy entry is created for it.
    resolve(record, qualifier);
    // Each qualifier has its own list, with the unqualified function under "", so one statement id
    // may occur once in each list.
    auto& statements = record.policy[qualifier.value_or("")];
    for (const auto& existing : statements) {
        if (has_sid(existing, permission.statement_id)) {
            throw AwsError("ResourceConflictException",
                           "The statement id (" + permission.statement_id +
                               ") provided already exists. Please provide a new statement id, or "
                               "remove the existing statement.",
                           409);
        }
    }
    auto resource = record.latest.arn;
    if (qualifier) resource += ":" + *qualifier;
    statements.push_back(access::statement(permission, resource));
    return statements.back();
}

void remove_permission(FunctionRecord& record, const std::optional<std::string>& qualifier,
                       std::string_view statement_id) {
    resolve(record, qualifier);
    auto& statements = record.policy[qualifier.value_or("")];
    const auto before = statements.size();
    std::erase_if(statements, [&](const nlohmann::json& one) { return has_sid(one, statement_id); });
    // `erase_if` does not fail when nothing matches; an unchanged size is how a missing id shows.
    if (statements.size() == before) {
        throw AwsError("ResourceNotFoundException",
                       "Statement " + std::string(statement_id) + " is not found in resource policy.",
                       404);
    }
}

}  // namespace quoravin::services::lambda::catalog
