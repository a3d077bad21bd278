// The reports state of one bucket (`State`): its report configurations, metadata configuration,
// projection targets, metadata journal and sequence, and the receipts and errors of the report
// worker, committed with the bucket. All but the journal is kept as compact JSON in the bucket's
// setting "x-quoravin-reports"; the journal's rows are the bucket's own journal rows, which the
// catalog stores one row each, so that a commit costs the rows it adds, not the whole journal.
// Free functions over bucket values the caller owns: no locks, no I/O, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

// The bucket setting that holds the state.
inline constexpr std::string_view setting_name = "x-quoravin-reports";
// The longest JSON form `save` stores (16 MiB).
inline constexpr std::size_t max_state_bytes = 16777216;
// The prefix of the objects the report worker writes into a source bucket; reports and the
// journal never show them.
inline constexpr std::string_view reports_prefix = "_quoravin/reports/";

// The metadata journal as the reports state holds it: the bucket's journal rows, each kept as
// its compact JSON text, read and written as JSON objects. Copying costs O(1), appending a row
// O(log n); reading a row parses its text and throws "InternalFailure" "Invalid reports state"
// (500) for text that is not a JSON object.
class JournalRows {
  public:
    // Walks the rows oldest first; each step parses one row.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = nlohmann::json;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = nlohmann::json;

        const_iterator() = default;
        nlohmann::json operator*() const;
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        friend class JournalRows;
        explicit const_iterator(models::s3::Journal::Rows::const_iterator at) : at_(at) {}
        models::s3::Journal::Rows::const_iterator at_;
    };

    JournalRows() = default;
    explicit JournalRows(models::s3::Journal rows) : rows_(std::move(rows)) {}

    // The rows as the bucket keeps them.
    const models::s3::Journal& stored() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const_iterator begin() const { return const_iterator(rows_.rows().begin()); }
    const_iterator end() const { return const_iterator(rows_.rows().end()); }
    // The row at `index` (less than size()), and the last row (of a journal that has one).
    nlohmann::json operator[](std::size_t index) const;
    nlohmann::json back() const { return (*this)[size() - 1]; }

    // Appends a row (a JSON object). Throws "InternalFailure" "Reports state encoding failed"
    // (500) for text that is not UTF-8.
    void push_back(const nlohmann::json& row);
    // Holds `count` copies of `row`, as push_back.
    void assign(std::size_t count, const nlohmann::json& row);
    void clear() { rows_.clear(); }
    // Drops the rows for which `drop(row)` holds; the number dropped.
    template <class Drop>
    std::size_t erase_if(Drop&& drop) {
        std::vector<std::uint64_t> gone;
        for (const auto& [position, text] : rows_.rows()) {
            if (drop(parse(text))) gone.push_back(position);
        }
        for (const auto position : gone) rows_.erase(position);
        return gone.size();
    }
    // The length of the JSON array of the rows.
    std::size_t encoded_length() const;
    // Appends that array to `out`.
    void encode_into(std::string& out) const;

    bool operator==(const JournalRows& other) const { return rows_ == other.rows_; }

  private:
    static nlohmann::json parse(const std::string& text);
    models::s3::Journal rows_;
};

struct State {
    // kind ("inventory", "analytics", "metrics", "tiering") → id → configuration document.
    std::map<std::string, std::map<std::string, nlohmann::json>> configs;
    nlohmann::json metadata;  // null: no metadata configuration
    std::vector<nlohmann::json> targets;
    JournalRows journal;  // the bucket's journal rows, oldest first
    std::uint64_t sequence = 0;
    std::map<std::string, std::string> receipts;  // work key → digest
    std::map<std::string, std::string> errors;    // work key → error code
    // "kind/id" → a token new with every put of that configuration, so that a put (even of the
    // same document) asks for the period's report again.
    std::map<std::string, std::string> generations;

    bool operator==(const State&) const = default;
};

// The JSON form (the journal's rows included): the members in declaration order ("generations" only
// when there is one, so that a state without it reads as before), no white space, every object's
// members in byte order. Throws "InternalFailure" "Reports state encoding failed" (500) for text
// that is not UTF-8.
std::string encode(const State& state);
// Reads a JSON form: every member optional, unknown members ignored. Throws "InternalFailure"
// "Invalid reports state" (500) for a repeated member, a value of the wrong type or anything but
// white space after the document.
State decode(std::string_view text);

// The state of the bucket: the setting's state (the empty state without the setting) with the
// bucket's journal rows (after the rows that a setting written before the journal had rows of
// its own still holds). Throws as `decode`.
State state(const models::s3::Bucket& bucket);
// Writes the state's JSON form without the journal's rows into the bucket's setting, and the
// journal's rows into the bucket's journal. Throws "ServiceQuotaExceeded" "Reporting state
// exceeds 16 MiB" (400) when the whole JSON form would be longer than `max_state_bytes`, or as
// `encode`; the bucket is unchanged then.
void save(models::s3::Bucket& bucket, const State& state);
// Moves the journal rows that the bucket's setting holds (as written before the journal had rows
// of its own) into the bucket's journal; whether there were any. Throws as `state`.
bool migrate_journal(models::s3::Bucket& bucket);

// The generation of configuration `id` of `kind`: empty when none is recorded (a state written
// before generations were kept).
std::string generation(const State& state, std::string_view kind, std::string_view id);

// Lower-case hexadecimal SHA-256 of the value's compact JSON text (members in byte order).
std::string digest(const nlohmann::json& value);

}  // namespace quoravin::services::s3::reports
