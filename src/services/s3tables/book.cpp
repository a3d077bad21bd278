#include "services/s3tables/book.hpp"

#include <spdlog/spdlog.h>

#include <limits>
#include <stdexcept>

#include "models/json/fields.hpp"
#include "models/s3tables/arns.hpp"
#include "services/engine/put_or_erase.hpp"

namespace quoravin::services::s3tables {

namespace {

using models::s3tables::key_text;
using nlohmann::json;

// The compact text of the document around its buckets: `{"buckets":{` ... `},"format":` F
// `,"revision":` R `}`.
constexpr std::size_t catalog_document_frame =
    sizeof(R"({"buckets":{},"format":,"revision":})") - 1;

std::size_t decimal_digits(std::uint64_t value) { return std::to_string(value).size(); }

// The commas between `count` entries of one map.
std::size_t comma_count(std::size_t count) { return count > 1 ? count - 1 : 0; }

std::size_t namespace_entry_bytes(const std::string& name, const Namespace& entry) {
    return key_text(name).size() + 1 + models::s3tables::namespace_text(entry).size();
}

std::size_t table_entry_bytes(const std::string& key, const Table& table) {
    return key_text(key).size() + 1 + models::s3tables::table_text(table).size();
}

// Adds `bytes` (taken away when `gone`) to what `owner` gained, when gains are asked for.
void owe(engine::OwnerShares::Gains* owed, const std::string& owner, std::size_t bytes,
         bool gone = false) {
    if (owed != nullptr) engine::OwnerShares::owe(*owed, owner, bytes, gone);
}

BucketPtr with_entries_of(const TableBucket& settings, const TableBucket* holder) {
    auto out = std::make_shared<TableBucket>(settings);
    out->namespaces = holder ? holder->namespaces : models::s3tables::Namespaces{};
    out->tables = holder ? holder->tables : models::s3tables::Tables{};
    return out;
}

}  // namespace

// Change.

BucketPtr Change::bucket(const std::string& key) const {
    const auto* found = state_.buckets.find(key);
    return found ? *found : nullptr;
}

void Change::keep(const std::string& key) {
    if (replaced_.buckets.contains(key)) return;
    replaced_.buckets.emplace(key, bucket(key));
}

void Change::put_bucket(const std::string& key, BucketPtr value) {
    const auto current = bucket(key);
    if (!value) {
        if (!current) return;
        keep(key);
        replaced_.settings.insert(key);
        state_.buckets.erase(key);
        return;
    }
    if (current && current->same_settings(*value)) return;
    keep(key);
    replaced_.settings.insert(key);
    state_.buckets.insert_or_assign(key, with_entries_of(*value, current.get()));
}

void Change::put_namespace(const std::string& key, const std::string& name,
                           std::optional<Namespace> entry) {
    const auto current = bucket(key);
    if (!current) throw AwsError::internal("S3 Tables namespace of no bucket");
    const auto* found = current->namespaces.find(name);
    if (found ? (entry && *found == *entry) : !entry) return;
    auto next = std::make_shared<TableBucket>(*current);
    engine::put_or_erase(next->namespaces, name, std::move(entry));
    keep(key);
    replaced_.namespaces.emplace(key, name);
    state_.buckets.insert_or_assign(key, std::move(next));
}

void Change::put_table(const std::string& key, const std::string& table_key, TablePtr table) {
    const auto current = bucket(key);
    if (!current) throw AwsError::internal("S3 Tables table of no bucket");
    const auto* found = current->tables.find(table_key);
    if (found ? (table && (*found == table || **found == *table)) : !table) return;
    auto next = std::make_shared<TableBucket>(*current);
    engine::put_or_erase(next->tables, table_key, std::move(table));
    keep(key);
    replaced_.tables.emplace(key, table_key);
    state_.buckets.insert_or_assign(key, std::move(next));
}

void Change::advance_revision() {
    if (state_.revision == std::numeric_limits<std::uint64_t>::max())
        throw AwsError::internal("Catalog revision overflow");
    if (!replaced_.revision) replaced_.revision = state_.revision;
    ++state_.revision;
}

void Change::rollback() {
    Book::restore(state_, replaced_);
    replaced_ = {};
}

std::string Change::record_text() const {
    json buckets = json::object();
    for (const auto& key : replaced_.settings) {
        const auto value = bucket(key);
        buckets[key] = value ? models::s3tables::bucket_json(*value, false) : json(nullptr);
    }
    json namespaces = json::array();
    for (const auto& [key, name] : replaced_.namespaces) {
        const auto value = bucket(key);
        const auto* found = value ? value->namespaces.find(name) : nullptr;
        namespaces.push_back(
            json::array({key, name, found ? models::s3tables::namespace_json(*found) : json()}));
    }
    json tables = json::array();
    for (const auto& [key, table_key] : replaced_.tables) {
        const auto value = bucket(key);
        const auto* found = value ? value->tables.find(table_key) : nullptr;
        tables.push_back(
            json::array({key, table_key, found ? models::s3tables::table_json(**found) : json()}));
    }
    return json::object({{"buckets", std::move(buckets)},
                         {"namespaces", std::move(namespaces)},
                         {"revision", state_.revision},
                         {"tables", std::move(tables)}})
        .dump();
}

// Book.

Book::Book(std::string account, WarehouseCheck warehouse)
    : account_(std::move(account)), warehouse_(std::move(warehouse)) {}

void Book::restore(State& state, const Replaced& replaced) {
    for (const auto& [key, before] : replaced.buckets)
        engine::put_or_erase(state.buckets, key, before);
    if (replaced.revision) state.revision = *replaced.revision;
}

std::size_t Book::BucketBytes::total() const {
    return frame + namespace_bytes + comma_count(namespaces) + table_bytes + comma_count(tables);
}

std::map<std::string, Book::BucketBytes> Book::measure(const State& state, const Replaced& replaced,
                                                       engine::OwnerShares::Gains* owed) const {
    std::map<std::string, BucketBytes> out;
    for (const auto& [key, before] : replaced.buckets) {
        const auto* now = state.buckets.find(key);
        const auto cached = sizes_.find(key);
        BucketBytes bytes = cached == sizes_.end() ? BucketBytes{} : cached->second;
        if (!now) {
            // A bucket removed with whatever it held.
            if (!before) continue;
            owe(owed, before->owner, bytes.frame, true);
            for (const auto& [name, entry] : before->namespaces)
                owe(owed, entry.owner, namespace_entry_bytes(name, entry), true);
            for (const auto& [table_key, table] : before->tables)
                owe(owed, table->owner, table_entry_bytes(table_key, *table), true);
            continue;
        }
        const TableBucket& bucket = **now;
        if (!before || replaced.settings.contains(key)) {
            if (before) owe(owed, before->owner, bytes.frame, true);
            bytes.frame =
                key_text(key).size() + 1 + models::s3tables::bucket_frame_text(bucket).size();
            owe(owed, bucket.owner, bytes.frame);
        }
        for (auto it = replaced.namespaces.lower_bound({key, ""});
             it != replaced.namespaces.end() && it->first == key; ++it) {
            if (const auto* old = before ? before->namespaces.find(it->second) : nullptr) {
                const auto held = namespace_entry_bytes(it->second, *old);
                bytes.namespace_bytes -= held;
                --bytes.namespaces;
                owe(owed, old->owner, held, true);
            }
            if (const auto* entry = bucket.namespaces.find(it->second)) {
                const auto held = namespace_entry_bytes(it->second, *entry);
                bytes.namespace_bytes += held;
                ++bytes.namespaces;
                owe(owed, entry->owner, held);
            }
        }
        for (auto it = replaced.tables.lower_bound({key, ""});
             it != replaced.tables.end() && it->first == key; ++it) {
            if (const auto* old = before ? before->tables.find(it->second) : nullptr) {
                const auto held = table_entry_bytes(it->second, **old);
                bytes.table_bytes -= held;
                --bytes.tables;
                owe(owed, (*old)->owner, held, true);
            }
            if (const auto* table = bucket.tables.find(it->second)) {
                const auto held = table_entry_bytes(it->second, **table);
                bytes.table_bytes += held;
                ++bytes.tables;
                owe(owed, (*table)->owner, held);
            }
        }
        out.emplace(key, bytes);
    }
    return out;
}

bool Book::past_share(const State& state, const Change& change) const {
    engine::OwnerShares::Gains owed;
    measure(state, change.replaced(), &owed);
    return owners_.past(owed, owner_share);
}

AwsError Book::over_share() const {
    return AwsError("ServiceQuotaExceededException",
                    "The records of this principal hold their share of the table catalog", 402);
}

std::size_t Book::length_of(const State& state, std::size_t buckets_bytes) const {
    return catalog_document_frame + buckets_bytes + comma_count(state.buckets.size()) +
           decimal_digits(state.format) + decimal_digits(state.revision);
}

std::size_t Book::sum_with(const Replaced& replaced,
                           const std::map<std::string, BucketBytes>& measured) const {
    std::size_t sum = buckets_bytes_;
    for (const auto& [key, before] : replaced.buckets) {
        if (const auto cached = sizes_.find(key); cached != sizes_.end())
            sum -= cached->second.total();
        if (const auto found = measured.find(key); found != measured.end())
            sum += found->second.total();
    }
    return sum;
}

std::size_t Book::length_with(const State& state, const Change& change) const {
    return length_of(state, sum_with(change.replaced(), measure(state, change.replaced())));
}

void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    engine::OwnerShares::Gains owed;
    const auto measured = measure(state, replaced, &owed);
    owners_.apply(owed);
    buckets_bytes_ = sum_with(replaced, measured);
    for (const auto& [key, before] : replaced.buckets) {
        if (const auto found = measured.find(key); found != measured.end()) {
            sizes_[key] = found->second;
        } else {
            sizes_.erase(key);
        }
    }
    length_ = length_of(state, buckets_bytes_);
    if (sizes) sizes->set("catalog", length_);
    std::set<std::string> whole = replaced.settings;
    for (const auto& [key, before] : replaced.buckets) {
        if (!before) whole.insert(key);
    }
    work_.refresh(state, replaced.buckets, whole, replaced.tables);
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    // The cached sizes are those of the change being taken back: measure again from the state.
    restore(state, replaced);
    reset(state, sizes);
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) {
    sizes_.clear();
    owners_.clear();
    buckets_bytes_ = 0;
    const auto own = [&](const std::string& owner, std::size_t held) { owners_.add(owner, held); };
    for (const auto& [key, bucket] : state.buckets) {
        BucketBytes bytes;
        bytes.frame =
            key_text(key).size() + 1 + models::s3tables::bucket_frame_text(*bucket).size();
        own(bucket->owner, bytes.frame);
        for (const auto& [name, entry] : bucket->namespaces) {
            const auto held = namespace_entry_bytes(name, entry);
            bytes.namespace_bytes += held;
            ++bytes.namespaces;
            own(entry.owner, held);
        }
        for (const auto& [table_key, table] : bucket->tables) {
            const auto held = table_entry_bytes(table_key, *table);
            bytes.table_bytes += held;
            ++bytes.tables;
            own(table->owner, held);
        }
        buckets_bytes_ += bytes.total();
        sizes_.emplace(key, bytes);
    }
    length_ = length_of(state, buckets_bytes_);
    if (sizes) sizes->set("catalog", length_);
    work_.reset(state);
}

AwsError Book::over_limit() const {
    return AwsError("ServiceQuotaExceededException", "Table catalog exceeds 64 MiB", 402);
}

nlohmann::json Book::document(const State& state) const {
    return models::s3tables::catalog_json(state);
}

AwsError Book::invalid(const std::string& what) {
    spdlog::error("S3 Tables catalog does not read: {}", what);
    return AwsError::internal("Invalid S3 Tables catalog");
}

Book::State Book::load(const nlohmann::json& document,
                       const std::vector<std::string>& repeated) const {
    if (!repeated.empty()) throw invalid("member repeated at " + repeated.front());
    State state;
    try {
        state = models::s3tables::read_catalog(document);
    } catch (const models::json::RecordError& error) {
        throw invalid(error.what);
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
    if (state.format != 1) throw AwsError::internal("Unknown S3 Tables catalog format");
    for (const auto& [key, bucket] : state.buckets) {
        const auto formed = models::s3tables::bucket_arn(bucket->region, account_, bucket->name);
        if (key != bucket->arn || key != formed)
            throw AwsError::internal("Invalid S3 Tables bucket identity");
        if (warehouse_ && !warehouse_(bucket->warehouse)) {
            spdlog::warn("S3 Tables table bucket {}: its backing bucket {} is missing", key,
                         bucket->warehouse);
        }
        for (const auto& [table_key, table] : bucket->tables) {
            if (table_key != table->name_space + "/" + table->name ||
                table->arn != key + "/table/" + table->id) {
                throw AwsError::internal("Invalid S3 Tables table identity");
            }
        }
    }
    return state;
}

void Book::replay(State& state, const nlohmann::json& record) const {
    try {
        Change change(state);
        for (const auto& [key, value] : record.at("buckets").items()) {
            change.put_bucket(key, value.is_null()
                                       ? nullptr
                                       : std::make_shared<const TableBucket>(
                                             models::s3tables::read_bucket(value, false)));
        }
        for (const auto& entry : record.at("namespaces")) {
            const auto& value = entry.at(2);
            change.put_namespace(entry.at(0).get<std::string>(), entry.at(1).get<std::string>(),
                                 value.is_null()
                                     ? std::nullopt
                                     : std::optional(models::s3tables::read_namespace(value)));
        }
        for (const auto& entry : record.at("tables")) {
            const auto& value = entry.at(2);
            change.put_table(entry.at(0).get<std::string>(), entry.at(1).get<std::string>(),
                             value.is_null() ? nullptr
                                             : std::make_shared<const Table>(
                                                   models::s3tables::read_table(value)));
        }
        state.revision = record.at("revision").get<std::uint64_t>();
    } catch (const AwsError&) {
        throw invalid("log record names a bucket the catalog lacks");
    } catch (const models::json::RecordError& error) {
        throw invalid(error.what);
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

}  // namespace quoravin::services::s3tables
