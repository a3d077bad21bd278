/*
 * Converts the reports state of a bucket between the `State` struct, its JSON text and the two
 * places the bucket keeps it: a setting and the journal rows. `state` decodes the setting and
 * joins the rows to it; `save` splits them again, writing an empty journal into the setting. A
 * caller that changes the state reads it with `state`, edits the copy and hands it to `save`. Text
 * that cannot be read and values that cannot be encoded each end in an internal `AwsError`.
 */
#include "services/s3/reports/state.hpp"

#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::s3::reports {

namespace {

AwsError invalid_state() { return AwsError::internal("Invalid reports state"); }

// The JSON library throws its own exception type for text that is not UTF-8; it is translated so
// that callers catching `AwsError` see it.
std::string dump(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError::internal("Reports state encoding failed");
    }
}

// The pointer leads into `document` and is good only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& document, std::string_view name) {
    auto found = document.find(name);
    return found == document.end() ? nullptr : &*found;
}

// One value that is not a string fails the whole map, so no receipt or error is dropped silently.
std::map<std::string, std::string> texts(const nlohmann::json& value) {
    if (!value.is_object()) throw invalid_state();
    std::map<std::string, std::string> out;
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) throw invalid_state();
        out.emplace(key, text.get<std::string>());
    }
    return out;
}

// `objects` demands that each item be an object. Journal rows are read that way; targets are taken
// with items of any type.
std::vector<nlohmann::json> values(const nlohmann::json& value, bool objects) {
    if (!value.is_array()) throw invalid_state();
    std::vector<nlohmann::json> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (objects && !item.is_object()) throw invalid_state();
        out.push_back(item);
    }
    return out;
}

// The JSON form with the journal's rows as `journal` (none: an empty array).
std::string encode_with(const State& state, const JournalRows* journal) {
    // The outer object is put together by hand because the JSON library would sort its members by
    // name, and because the journal's rows are already encoded and can be appended as they are.
    nlohmann::json configs = nlohmann::json::object();
    for (const auto& [kind, documents] : state.configs) {
        auto& entries = configs[kind] = nlohmann::json::object();
        for (const auto& [id, document] : documents) entries[id] = document;
    }
    std::string out = "{\"configs\":" + dump(configs);
    out += ",\"metadata\":" + dump(state.metadata);
    out += ",\"targets\":" + dump(nlohmann::json(state.targets));
    out += ",\"journal\":";
    if (journal) {
        journal->encode_into(out);
    } else {
        out += "[]";
    }
    out += ",\"sequence\":" + std::to_string(state.sequence);
    out += ",\"receipts\":" + dump(nlohmann::json(state.receipts));
    out += ",\"errors\":" + dump(nlohmann::json(state.errors));
    if (!state.generations.empty()) {
        out += ",\"generations\":" + dump(nlohmann::json(state.generations));
    }
    out += '}';
    return out;
}

}  // namespace

nlohmann::json JournalRows::const_iterator::operator*() const { return parse(at_->second); }

// The index counts the rows present, not their stored positions, which have gaps after `erase_if`:
// with positions 4 and 6 left, index 1 is the row at 6.
nlohmann::json JournalRows::operator[](std::size_t index) const {
    return parse(rows_.rows().nth(index)->second);
}

void JournalRows::push_back(const nlohmann::json& row) {
    rows_.insert_or_assign(rows_.next_position(), dump(row));
}

// The row is encoded once and its text stored at positions 0 to `count` - 1.
void JournalRows::assign(std::size_t count, const nlohmann::json& row) {
    clear();
    const auto text = dump(row);
    for (std::size_t i = 0; i < count; ++i) rows_.insert_or_assign(i, text);
}

// Must agree with `encode_into`, since `save` checks the size limit with it. Rows {"a":1} and {}
// give 2 + 9 + 1 = 12. The empty case is separate because `size() - 1` would wrap around at zero.
std::size_t JournalRows::encoded_length() const {
    // The brackets, the rows and the commas between them.
    return 2 + rows_.text_length() + (empty() ? 0 : size() - 1);
}

void JournalRows::encode_into(std::string& out) const {
    out += '[';
    bool first = true;
    for (const auto& [position, text] : rows_.rows()) {
        if (!first) out += ',';
        first = false;
        out += text;
    }
    out += ']';
}

nlohmann::json JournalRows::parse(const std::string& text) {
    auto row = models::json::parse_if(text, {.max_depth = models::json::record_depth});
    if (!row || !row->is_object()) throw invalid_state();
    return std::move(*row);
}

std::string encode(const State& state) { return encode_with(state, &state.journal); }
State decode(std::string_view text) {
    nlohmann::json document;
    std::vector<std::string> repeated;
    try {
        models::json::ReadOptions options;
        options.repeated_members = &repeated;
        document = models::json::parse(text, options);
    } catch (const std::exception&) {
        throw invalid_state();
    }
    if (!repeated.empty() || !document.is_object()) throw invalid_state();
    State state;
    if (const auto* configs = member(document, "configs")) {
        if (!configs->is_object()) throw invalid_state();
        for (const auto& [kind, documents] : configs->items()) {
            if (!documents.is_object()) throw invalid_state();
            auto& entries = state.configs[kind];
            for (const auto& [id, configuration] : documents.items()) entries[id] = configuration;
        }
    }
    if (const auto* metadata = member(document, "metadata")) state.metadata = *metadata;
    if (const auto* targets = member(document, "targets")) state.targets = values(*targets, false);
    if (const auto* journal = member(document, "journal")) {
        for (const auto& row : values(*journal, true)) state.journal.push_back(row);
    }
    if (const auto* sequence = member(document, "sequence")) {
        // Values above the signed 64-bit maximum look negative when read as signed, so the inner
        // check lets them through as unsigned. 9223372036854775808 is accepted; -1, 1.5 and a
        // string are refused.
        if (!sequence->is_number_integer() || sequence->get<std::int64_t>() < 0) {
            if (!sequence->is_number_unsigned()) throw invalid_state();
        }
        state.sequence = sequence->get<std::uint64_t>();
    }
    if (const auto* receipts = member(document, "receipts")) state.receipts = texts(*receipts);
    if (const auto* errors = member(document, "errors")) state.errors = texts(*errors);
    if (const auto* generations = member(document, "generations")) {
        state.generations = texts(*generations);
    }
    return state;
}

State state(const models::s3::Bucket& bucket) {
    auto found = bucket.settings.find(std::string(setting_name));
    State out;
    if (found != bucket.settings.end()) out = decode(found->second);
    // Normally the setting holds no rows and the bucket's journal is taken over whole, without
    // parsing. Otherwise the setting's rows are the older ones, so the bucket's rows are parsed
    // and appended after them.
    if (out.journal.empty()) {
        out.journal = JournalRows(bucket.journal);
    } else {
        for (const auto& row : JournalRows(bucket.journal)) out.journal.push_back(row);
    }
    return out;
}

void save(models::s3::Bucket& bucket, const State& state) {
    // A text of 500 bytes with rows of 1,000 bytes counts as 500 - 2 + 1,000 = 1,498. A total
    // equal to the limit is still stored.
    auto text = encode_with(state, nullptr);
    // The length of the whole JSON form: the setting's, its empty journal replaced by the rows.
    if (text.size() - 2 + state.journal.encoded_length() > max_state_bytes) {
        throw AwsError("ServiceQuotaExceeded", "Reporting state exceeds 16 MiB", 400);
    }
    // Both parts are replaced together. Were the setting to keep its rows while the journal also
    // received them, `state` would list them twice.
    bucket.settings.insert_or_assign(std::string(setting_name), std::move(text));
    bucket.journal = state.journal.stored();
}

bool migrate_journal(models::s3::Bucket& bucket) {
    const auto found = bucket.settings.find(std::string(setting_name));
    // The setting is decoded alone here, because `state` would mix in the bucket's own rows and
    // hide where they came from. After a migration the setting's journal is empty, so a second
    // call returns false.
    if (found == bucket.settings.end() || decode(found->second).journal.empty()) return false;
    save(bucket, state(bucket));
    return true;
}

std::string generation(const State& state, std::string_view kind, std::string_view id) {
    const auto found = state.generations.find(std::string(kind) + "/" + std::string(id));
    return found == state.generations.end() ? std::string() : found->second;
}

// Two objects that differ only in member order give the same digest, while the order of array
// items counts.
std::string digest(const nlohmann::json& value) { return models::digest::sha256_hex(dump(value)); }

}  // namespace quoravin::services::s3::reports
