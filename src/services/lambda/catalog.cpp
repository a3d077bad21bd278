#include "services/lambda/catalog.hpp"

#include <algorithm>
#include <charconv>

namespace quoravin::services::lambda::catalog {

void Catalog::insert(std::string_view region, FunctionRecord record) {
    auto name = record.latest.name;
    std::lock_guard lock(mutex_);
    auto& functions = regions_.try_emplace(std::string(region)).first->second;
    if (functions.contains(name)) {
        throw AwsError("ResourceConflictException", "Function already exist: " + name, 409);
    }
    functions.emplace(std::move(name), std::make_shared<const FunctionRecord>(std::move(record)));
}

bool Catalog::contains(std::string_view region, std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = regions_.find(region);
    return found != regions_.end() && found->second.find(name) != found->second.end();
}

Record Catalog::record(std::string_view region, std::string_view name,
                       std::string_view shown) const {
    std::lock_guard lock(mutex_);
    auto found = regions_.find(region);
    if (found != regions_.end()) {
        auto function = found->second.find(name);
        if (function != found->second.end()) return function->second;
    }
    throw errors::function_not_found(shown);
}

std::vector<Record> Catalog::records(std::string_view region) const {
    std::vector<Record> result;
    {
        std::lock_guard lock(mutex_);
        auto found = regions_.find(region);
        if (found == regions_.end()) return result;
        result.reserve(found->second.size());
        for (const auto& [name, record] : found->second) result.push_back(record);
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
        auto function = found->second.find(name);
        if (function != found->second.end()) {
            Record removed = std::move(function->second);
            found->second.erase(function);
            return removed;
        }
    }
    throw errors::function_not_found(shown);
}

Record& Catalog::find(std::string_view region, std::string_view name, std::string_view shown) {
    auto found = regions_.find(region);
    if (found != regions_.end()) {
        auto function = found->second.find(name);
        if (function != found->second.end()) return function->second;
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
