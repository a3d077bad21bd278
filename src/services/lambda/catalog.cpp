#include "services/lambda/catalog.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace quoravin::services::lambda::catalog {

namespace {

std::size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

std::size_t Catalog::Functions::position(std::string_view name, std::size_t hash) const {
    // Linear probing over a power-of-two table that always keeps an empty slot.
    const auto mask = slots_.size() - 1;
    for (auto at = hash & mask;; at = (at + 1) & mask) {
        const auto& slot = slots_[at];
        if (slot.state == State::Empty) return at;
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
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    const auto hash = name_hash(record->latest.name);
    auto& slot = slots_[position(record->latest.name, hash)];
    if (slot.state == State::Full) return false;
    // The probe passes deleted slots; reusing the first of them would need a second walk.
    slot = Slot{hash, State::Full, std::move(record)};
    ++live_;
    ++used_;
    return true;
}

Record Catalog::Functions::remove(std::string_view name) {
    if (slots_.empty()) return nullptr;
    auto& slot = slots_[position(name, name_hash(name))];
    if (slot.state != State::Full) return nullptr;
    slot.state = State::Deleted;
    --live_;
    return std::move(slot.record);
}

void Catalog::insert(std::string_view region, FunctionRecord record) {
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

Record Catalog::remove(std::string_view region, std::string_view name, std::string_view shown) {
    std::lock_guard lock(mutex_);
    auto found = regions_.find(region);
    if (found != regions_.end()) {
        if (auto removed = found->second.remove(name)) return removed;
    }
    throw errors::function_not_found(shown);
}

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

const LambdaFunction& resolve(const FunctionRecord& record,
                              const std::optional<std::string>& qualifier) {
    if (!qualifier || *qualifier == models::lambda::latest_version) return record.latest;
    if (all_digits(*qualifier)) return version(record, *qualifier);
    const auto named = alias(record, *qualifier);
    return resolve(record, named.function_version);
}

LambdaFunction publish(FunctionRecord& record, std::string_view description) {
    if (!record.versions.empty() &&
        record.versions.rbegin()->second.revision_id == record.latest.revision_id) {
        return record.versions.rbegin()->second;
    }
    const auto number = record.last_version + 1;
    LambdaFunction published = record.latest;
    published.version = std::to_string(number);
    if (!description.empty()) published.description = std::string(description);
    record.versions.emplace(number, published);
    record.last_version = number;
    return published;
}

}  // namespace quoravin::services::lambda::catalog
