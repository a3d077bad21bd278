#include "services/ses/book.hpp"

#include <algorithm>
#include <stdexcept>

namespace quoravin::services::ses {
namespace {

using nlohmann::json;
using Old = Book::Old;

Records<json>& records_of(RegionState& region, RecordKind kind) {
    switch (kind) {
        case RecordKind::templates:
            return region.templates;
        case RecordKind::configuration_sets:
            return region.configuration_sets;
        case RecordKind::suppression:
            break;
    }
    return region.suppression;
}

const Records<json>& records_of(const RegionState& region, RecordKind kind) {
    return records_of(const_cast<RegionState&>(region), kind);
}

const char* kind_name(RecordKind kind) {
    switch (kind) {
        case RecordKind::templates:
            return "template";
        case RecordKind::configuration_sets:
            return "configuration_set";
        case RecordKind::suppression:
            break;
    }
    return "suppression";
}

RecordKind kind_named(const std::string& name) {
    if (name == "template") return RecordKind::templates;
    if (name == "configuration_set") return RecordKind::configuration_sets;
    if (name == "suppression") return RecordKind::suppression;
    throw std::runtime_error("unknown record kind " + name);
}

template <class T>
std::shared_ptr<const T> set_record(Records<T>& records, const std::string& name,
                                    std::shared_ptr<const T> value) {
    std::shared_ptr<const T> old;
    const auto found = records.find(name);
    if (found != records.end()) old = found->second;
    if (value) {
        records.insert_or_assign(name, std::move(value));
    } else if (found != records.end()) {
        records.erase(found);
    }
    return old;
}

// As `set_record` on the records of `kind`: every write of a record goes through here, so the
// region's template bytes follow its templates.
std::shared_ptr<const json> set_kind_record(RegionState& region, RecordKind kind,
                                            const std::string& name,
                                            std::shared_ptr<const json> value) {
    const auto* added = value.get();
    auto old = set_record(records_of(region, kind), name, std::move(value));
    if (kind == RecordKind::templates) {
        if (old) region.template_bytes -= template_bytes(name, *old);
        if (added != nullptr) region.template_bytes += template_bytes(name, *added);
    }
    return old;
}

// The entry's value as it stands now: what its log record carries.
json entry_text(const Catalog& state, const Old& old) {
    json entry{{"region", old.region}};
    const auto region = state.regions.find(old.region);
    switch (old.kind) {
        case Old::Kind::region:
            entry["kind"] = "region";
            return entry;
        case Old::Kind::identity: {
            entry["kind"] = "identity";
            entry["name"] = old.name;
            const auto found = region->second.identities.find(old.name);
            entry["value"] =
                found == region->second.identities.end() ? json(nullptr) : to_json(*found->second);
            return entry;
        }
        case Old::Kind::record: {
            entry["kind"] = kind_name(old.records);
            entry["name"] = old.name;
            const auto& records = records_of(region->second, old.records);
            const auto found = records.find(old.name);
            entry["value"] = found == records.end() ? json(nullptr) : *found->second;
            return entry;
        }
        case Old::Kind::message:
        case Old::Kind::event: {
            const bool message = old.kind == Old::Kind::message;
            entry["kind"] = message ? "message" : "event";
            entry["index"] = old.index;
            entry["value"] = message ? *region->second.messages.at(old.index)
                                     : *region->second.events.at(old.index);
            return entry;
        }
        case Old::Kind::events_dropped:
            entry["kind"] = "drop_events";
            entry["indices"] = old.indices;
            return entry;
        case Old::Kind::sending_disabled:
            entry["kind"] = "sending_disabled";
            entry["value"] = region->second.sending_disabled;
            return entry;
        case Old::Kind::retired:
            entry["kind"] = "retire_messages";
            entry["count"] = old.retired_messages.size();
            return entry;
        case Old::Kind::body:
            entry["kind"] = "drop_body";
            entry["index"] = old.index;
            entry["id"] = old.name;
            return entry;
    }
    return entry;
}

// Message records are counted under their identifier, which stays when earlier ones retire.
std::string message_key(const json& record) {
    const auto id = record.is_object() ? record.find("MessageId") : record.end();
    return record.is_object() && id != record.end() && id->is_string() ? id->get<std::string>()
                                                                       : std::string();
}

// About the bytes of a region object's member names and braces.
constexpr std::size_t ses_region_frame = 160;

// The document counts each record on its own, under its region, kind and name (or index), so
// a change counts only what it wrote.
std::string size_id(const std::string& region, const char* kind, const std::string& name) {
    return region + "\n" + kind + "\n" + name;
}

void count_region(const std::string& name, const RegionState& region,
                  engine::DocumentSizes& sizes) {
    sizes.set(size_id(name, "region", ""), name.size() + ses_region_frame);
    for (const auto& [key, identity] : region.identities) {
        sizes.set(size_id(name, "identity", key), key.size() + to_json(*identity).dump().size());
    }
    for (const auto kind :
         {RecordKind::templates, RecordKind::configuration_sets, RecordKind::suppression}) {
        for (const auto& [key, value] : records_of(region, kind)) {
            sizes.set(size_id(name, kind_name(kind), key), key.size() + value->dump().size());
        }
    }
    for (const auto& message : region.messages) {
        sizes.set(size_id(name, "message", message_key(*message)), message->dump().size());
    }
    for (std::size_t i = 0; i < region.events.size(); ++i) {
        sizes.set(size_id(name, "event", std::to_string(i)), region.events[i]->dump().size());
    }
}

// Whether `positions` ascend and are all below `size`.
bool ordered_positions(const std::vector<std::size_t>& positions, std::size_t size) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] >= size || (i > 0 && positions[i] <= positions[i - 1])) return false;
    }
    return true;
}

// Removes the elements at `positions` (ascending, in range), keeping the order of the rest.
template <class T>
void remove_positions(std::vector<T>& list, const std::vector<std::size_t>& positions) {
    std::size_t kept = 0;
    auto next = positions.begin();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (next != positions.end() && *next == i) {
            ++next;
            continue;
        }
        if (kept != i) list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
}

}  // namespace

RegionState& Book::Change::entry(const std::string& region) {
    const auto found = state_.regions.find(region);
    if (found != state_.regions.end()) return found->second;
    Old old;
    old.kind = Old::Kind::region;
    old.region = region;
    replaced_.push_back(std::move(old));
    return state_.regions[region];
}

const RegionState& Book::Change::region(const std::string& region) { return entry(region); }

bool Book::Change::keep_identity(const std::string& region, const std::string& name,
                                 std::shared_ptr<const Identity> before) {
    if (!fresh_.emplace(region + "\n" + "identity", name).second) return false;
    Old old;
    old.kind = Old::Kind::identity;
    old.region = region;
    old.name = name;
    old.identity = std::move(before);
    replaced_.push_back(std::move(old));
    return true;
}

bool Book::Change::keep_record(const std::string& region, RecordKind kind, const std::string& name,
                               std::shared_ptr<const json> before) {
    if (!fresh_.emplace(region + "\n" + kind_name(kind), name).second) return false;
    Old old;
    old.kind = Old::Kind::record;
    old.region = region;
    old.records = kind;
    old.name = name;
    old.value = std::move(before);
    replaced_.push_back(std::move(old));
    return true;
}

Identity* Book::Change::edit_identity(const std::string& region, const std::string& name) {
    auto& identities = entry(region).identities;
    const auto found = identities.find(name);
    if (found == identities.end()) return nullptr;
    if (keep_identity(region, name, found->second)) {
        found->second = std::make_shared<const Identity>(*found->second);
    }
    // A fresh copy of this change's own, shared with nothing until the change is done.
    return const_cast<Identity*>(found->second.get());
}

void Book::Change::put_identity(const std::string& region, Identity identity) {
    auto& identities = entry(region).identities;
    const auto name = identity.name;
    auto old = set_record(identities, name, std::make_shared<const Identity>(std::move(identity)));
    keep_identity(region, name, std::move(old));
}

bool Book::Change::erase_identity(const std::string& region, const std::string& name) {
    auto& identities = entry(region).identities;
    if (identities.find(name) == identities.end()) return false;
    keep_identity(region, name, set_record<Identity>(identities, name, nullptr));
    return true;
}

json* Book::Change::edit_record(const std::string& region, RecordKind kind,
                                const std::string& name) {
    // A template edited in place would leave its bytes behind.
    if (kind == RecordKind::templates) throw std::logic_error("templates are put whole");
    auto& records = records_of(entry(region), kind);
    const auto found = records.find(name);
    if (found == records.end()) return nullptr;
    if (keep_record(region, kind, name, found->second)) {
        found->second = std::make_shared<const json>(*found->second);
    }
    return const_cast<json*>(found->second.get());
}

void Book::Change::put_record(const std::string& region, RecordKind kind, const std::string& name,
                              json value) {
    auto old =
        set_kind_record(entry(region), kind, name, std::make_shared<const json>(std::move(value)));
    keep_record(region, kind, name, std::move(old));
}

bool Book::Change::erase_record(const std::string& region, RecordKind kind,
                                const std::string& name) {
    auto& state = entry(region);
    if (!records_of(state, kind).contains(name)) return false;
    keep_record(region, kind, name, set_kind_record(state, kind, name, nullptr));
    return true;
}

void Book::Change::append_message(const std::string& region, json record) {
    auto& state = entry(region);
    state.push_message(std::make_shared<const json>(std::move(record)));
    Old old;
    old.kind = Old::Kind::message;
    old.region = region;
    old.index = state.messages.size() - 1;
    old.name = message_key(*state.messages.back());
    replaced_.push_back(std::move(old));
}

void Book::Change::append_event(const std::string& region, json record) {
    auto& events = entry(region).events;
    events.push_back(std::make_shared<const json>(std::move(record)));
    fresh_.emplace(region + "\n" + "event", std::to_string(events.size() - 1));
    Old old;
    old.kind = Old::Kind::event;
    old.region = region;
    old.index = events.size() - 1;
    replaced_.push_back(std::move(old));
}

json* Book::Change::edit_event(const std::string& region, std::size_t index) {
    auto& events = entry(region).events;
    if (index >= events.size()) return nullptr;
    if (fresh_.emplace(region + "\n" + "event", std::to_string(index)).second) {
        Old old;
        old.kind = Old::Kind::event;
        old.region = region;
        old.index = index;
        old.value = events[index];
        replaced_.push_back(std::move(old));
        events[index] = std::make_shared<const json>(*events[index]);
    }
    return const_cast<json*>(events[index].get());
}

void Book::Change::drop_events(const std::string& region, const std::vector<std::size_t>& indices) {
    if (indices.empty()) return;
    // A record names list entries by position, which the removal moves.
    for (const auto& old : replaced_) {
        if (old.region == region && old.kind == Old::Kind::event)
            throw std::logic_error("outbox entries are removed before any is written");
    }
    auto& events = entry(region).events;
    if (!ordered_positions(indices, events.size()))
        throw std::logic_error("outbox positions out of order or past the end");
    Old old;
    old.kind = Old::Kind::events_dropped;
    old.region = region;
    old.index = indices.front();
    old.indices = indices;
    old.list = events;
    remove_positions(events, indices);
    // Positions moved: a later edit copies its entry again.
    std::erase_if(fresh_, [&](const auto& key) { return key.first == region + "\n" + "event"; });
    replaced_.push_back(std::move(old));
}

void Book::Change::set_sending_disabled(const std::string& region, bool disabled) {
    auto& state = entry(region);
    if (fresh_.emplace(region + "\n" + "sending_disabled", "").second) {
        Old old;
        old.kind = Old::Kind::sending_disabled;
        old.region = region;
        old.flag = state.sending_disabled;
        replaced_.push_back(std::move(old));
    }
    state.sending_disabled = disabled;
}

void Book::Change::retire_messages(const std::string& region, std::size_t count) {
    auto& state = entry(region);
    if (count == 0) return;
    Old old;
    old.kind = Old::Kind::retired;
    old.region = region;
    old.retired_before = state.index.retired;
    old.retired_messages = state.retire_messages(count);
    replaced_.push_back(std::move(old));
}

void Book::Change::drop_body(const std::string& region, std::size_t index) {
    auto& slot = entry(region).messages.at(index);
    if (!slot->is_object() || !slot->contains("MimeBase64")) return;
    Old old;
    old.kind = Old::Kind::body;
    old.region = region;
    old.index = index;
    old.name = message_key(*slot);
    old.value = slot;
    auto copy = *slot;
    copy.erase("MimeBase64");
    slot = std::make_shared<const json>(std::move(copy));
    replaced_.push_back(std::move(old));
}

void Book::Change::rollback() { undo(state_, take()); }

void Book::Change::rollback_to(std::size_t mark) {
    if (mark >= replaced_.size()) return;
    Replaced tail(std::make_move_iterator(replaced_.begin() + static_cast<std::ptrdiff_t>(mark)),
                  std::make_move_iterator(replaced_.end()));
    replaced_.resize(mark);
    // What the tail copied is no longer this change's own copy.
    for (const auto& old : tail) {
        switch (old.kind) {
            case Old::Kind::identity:
                fresh_.erase({old.region + "\n" + "identity", old.name});
                break;
            case Old::Kind::record:
                fresh_.erase({old.region + "\n" + kind_name(old.records), old.name});
                break;
            case Old::Kind::event:
                fresh_.erase({old.region + "\n" + "event", std::to_string(old.index)});
                break;
            case Old::Kind::sending_disabled:
                fresh_.erase({old.region + "\n" + "sending_disabled", ""});
                break;
            case Old::Kind::region:
            case Old::Kind::message:
            case Old::Kind::events_dropped:  // the drop already gave up the region's copies
            case Old::Kind::retired:
            case Old::Kind::body:
                break;
        }
    }
    undo(state_, tail);
}

Book::Replaced Book::Change::take() {
    fresh_.clear();
    return ReplacingChange::take();
}

std::string Book::Change::record_text() const {
    json entries = json::array();
    for (const auto& old : replaced_) entries.push_back(entry_text(state_, old));
    return entries.dump();
}

void Book::undo(State& state, const Replaced& replaced) {
    for (auto old = replaced.rbegin(); old != replaced.rend(); ++old) {
        const auto region = state.regions.find(old->region);
        if (region == state.regions.end()) continue;
        auto& entry = region->second;
        switch (old->kind) {
            case Old::Kind::region:
                state.regions.erase(region);
                break;
            case Old::Kind::identity:
                set_record(entry.identities, old->name, old->identity);
                break;
            case Old::Kind::record:
                set_kind_record(entry, old->records, old->name, old->value);
                break;
            case Old::Kind::message:
                // Appended last: what came after it was taken back first.
                entry.truncate_messages(old->index);
                break;
            case Old::Kind::event:
                if (!old->value) {
                    if (old->index < entry.events.size()) entry.events.resize(old->index);
                } else if (old->index < entry.events.size()) {
                    entry.events[old->index] = old->value;
                }
                break;
            case Old::Kind::events_dropped:
                entry.events = old->list;
                break;
            case Old::Kind::sending_disabled:
                entry.sending_disabled = old->flag;
                break;
            case Old::Kind::retired:
                entry.restore_messages(old->retired_messages, old->retired_before);
                break;
            case Old::Kind::body:
                if (old->index < entry.messages.size()) entry.messages[old->index] = old->value;
                break;
        }
    }
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& old : replaced) {
        const auto region = state.regions.find(old.region);
        const RegionState* entry = region == state.regions.end() ? nullptr : &region->second;
        switch (old.kind) {
            case Old::Kind::region:
                sizes->set(size_id(old.region, "region", ""),
                           entry == nullptr ? 0 : old.region.size() + ses_region_frame);
                break;
            case Old::Kind::identity: {
                std::size_t bytes = 0;
                if (entry != nullptr) {
                    const auto found = entry->identities.find(old.name);
                    if (found != entry->identities.end()) {
                        bytes = old.name.size() + to_json(*found->second).dump().size();
                    }
                }
                sizes->set(size_id(old.region, "identity", old.name), bytes);
                break;
            }
            case Old::Kind::record: {
                std::size_t bytes = 0;
                if (entry != nullptr) {
                    const auto& records = records_of(*entry, old.records);
                    const auto found = records.find(old.name);
                    if (found != records.end()) {
                        bytes = old.name.size() + found->second->dump().size();
                    }
                }
                sizes->set(size_id(old.region, kind_name(old.records), old.name), bytes);
                break;
            }
            case Old::Kind::message:
            case Old::Kind::body: {
                std::size_t bytes = 0;
                if (entry != nullptr && old.index < entry->messages.size() &&
                    message_key(*entry->messages[old.index]) == old.name) {
                    bytes = entry->messages[old.index]->dump().size();
                }
                sizes->set(size_id(old.region, "message", old.name), bytes);
                break;
            }
            case Old::Kind::retired: {
                // Back in front after an undo, else gone.
                const bool kept = entry != nullptr && !old.retired_messages.empty() &&
                                  !entry->messages.empty() &&
                                  entry->messages.front() == old.retired_messages.front();
                for (const auto& message : old.retired_messages) {
                    sizes->set(size_id(old.region, "message", message_key(*message)),
                               kept ? message->dump().size() : 0);
                }
                break;
            }
            case Old::Kind::event: {
                std::size_t bytes = 0;
                if (entry != nullptr && old.index < entry->events.size())
                    bytes = entry->events[old.index]->dump().size();
                sizes->set(size_id(old.region, "event", std::to_string(old.index)), bytes);
                break;
            }
            case Old::Kind::events_dropped: {
                // Every position from the first removed one may hold another entry now.
                const std::size_t now = entry == nullptr ? 0 : entry->events.size();
                for (auto i = old.index; i < std::max(now, old.list.size()); ++i) {
                    sizes->set(size_id(old.region, "event", std::to_string(i)),
                               i < now ? entry->events[i]->dump().size() : 0);
                }
                break;
            }
            case Old::Kind::sending_disabled:
                break;
        }
    }
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& [name, region] : state.regions) count_region(name, region, *sizes);
}

AwsError Book::over_limit() const {
    return AwsError("LimitExceededException", "The SES catalog is too large to keep", 400);
}

json Book::document(const State& state) { return ses::document(state); }

Book::State Book::load(const json& document, const std::vector<std::string>& repeated) {
    return load_catalog(document, repeated);
}

void Book::replay(State& state, const json& record) {
    try {
        if (!record.is_array()) throw std::runtime_error("a record that is not a list");
        for (const auto& entry : record) {
            const auto region_name = entry.at("region").get<std::string>();
            auto& region = state.regions[region_name];
            const auto kind = entry.at("kind").get<std::string>();
            if (kind == "region") continue;
            if (kind == "identity") {
                const auto& value = entry.at("value");
                set_record(region.identities, entry.at("name").get<std::string>(),
                           value.is_null()
                               ? nullptr
                               : std::make_shared<const Identity>(identity_from_json(value)));
            } else if (kind == "message") {
                const auto index = entry.at("index").get<std::size_t>();
                if (index > region.messages.size())
                    throw std::runtime_error("a list entry past the end");
                // Messages are never rewritten: one already there stays.
                if (index == region.messages.size())
                    region.push_message(std::make_shared<const json>(entry.at("value")));
            } else if (kind == "event") {
                auto& list = region.events;
                const auto index = entry.at("index").get<std::size_t>();
                if (index > list.size()) throw std::runtime_error("a list entry past the end");
                auto value = std::make_shared<const json>(entry.at("value"));
                if (index == list.size()) {
                    list.push_back(std::move(value));
                } else {
                    list[index] = std::move(value);
                }
            } else if (kind == "drop_events") {
                const auto indices = entry.at("indices").get<std::vector<std::size_t>>();
                if (!ordered_positions(indices, region.events.size()))
                    throw std::runtime_error("a removed entry out of order or past the end");
                remove_positions(region.events, indices);
            } else if (kind == "retire_messages") {
                const auto count = entry.at("count").get<std::size_t>();
                if (count > region.messages.size())
                    throw std::runtime_error("more messages retired than kept");
                region.retire_messages(count);
            } else if (kind == "drop_body") {
                const auto index = entry.at("index").get<std::size_t>();
                const auto id = entry.at("id").get<std::string>();
                if (index < region.messages.size() && message_key(*region.messages[index]) == id) {
                    auto copy = *region.messages[index];
                    copy.erase("MimeBase64");
                    region.messages[index] = std::make_shared<const json>(std::move(copy));
                }
            } else if (kind == "sending_disabled") {
                region.sending_disabled = entry.at("value").get<bool>();
            } else {
                const auto& value = entry.at("value");
                set_kind_record(region, kind_named(kind), entry.at("name").get<std::string>(),
                                value.is_null() ? nullptr : std::make_shared<const json>(value));
            }
        }
    } catch (const AwsError&) {
        throw;
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

AwsError Book::invalid(const std::string& what) {
    return AwsError::internal("SES catalog change log: " + what);
}

}  // namespace quoravin::services::ses
