/*
 * Turns JSON or CSV input into a table and then settles its width and column names. JSON goes
 * through parse events: the reader tracks nesting depth, gathers the members of the current row
 * object and, when that object closes, places them in cells through a name-to-column map shared by
 * all rows. CSV cells stay where they are, and just a header row is copied out. A JSON row that is
 * not an object merely sets a mark, reported after the input has been read, so a later syntax
 * error takes precedence over it.
 */
#include "services/s3/select/table.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "models/json/events.hpp"
#include "models/utf8.hpp"
#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

// Reads JSON values into rows as they are parsed: a top-level object (or, in a document
// that is a list, an element object) becomes one row; deeper values become markers.
class RowReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // `index` must agree with `table.columns`, because the next free index is taken from the
    // number of columns. Both are held by reference and must outlive the reader.
    RowReader(Table& table, std::unordered_map<std::string, std::size_t>& index, bool list_rows)
        : table_(table), index_(index), list_rows_(list_rows) {}

    bool null() override { return scalar(std::monostate{}); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override {
        return scalar(static_cast<std::int64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(static_cast<std::uint64_t>(value));
    }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return scalar(Nested{}); }
    // The depth is raised before it is compared, so a top-level object is at depth 1 and an
    // element of a document's list at depth 2.
    bool start_object(std::size_t) override {
        if (!deeper()) return false;
        if (depth_ == row_depth()) {
            in_row_ = true;
            members_.clear();
        }
        return true;
    }
    bool key(string_t& name) override {
        // Names inside nested objects are ignored, because `key_` must survive until the nested
        // value closes: in {"a":{"b":1}} the marker is stored under "a" when the inner object
        // ends.
        if (in_row_ && depth_ == row_depth()) key_ = std::move(name);
        return true;
    }
    bool end_object() override {
        // The depth still counts the closing object here. A direct member of the row becomes one
        // marker, and anything deeper adds nothing. `in_row_` keeps objects inside a rejected
        // list, as in [[{}]], from being taken for members.
        if (in_row_ && depth_ == row_depth()) {
            finish_row();
        } else if (in_row_ && depth_ == row_depth() + 1) {
            member(Nested{});
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (!deeper()) return false;
        // Setting `top_list_` moves the row depth from 1 to 2 for the rest of the document. In
        // LINES input the same list is itself the row, and so not an object.
        if (depth_ == 1 && list_rows_) {
            top_list_ = true;
        } else if (depth_ == row_depth()) {
            not_object_ = true;
        }
        return true;
    }
    bool end_array() override {
        if (in_row_ && depth_ == row_depth() + 1) member(Nested{});
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool not_object() const { return not_object_; }
    // `not_object_` is deliberately left out of the reset, so one bad line is remembered through
    // all later ones.
    void start_value() {
        depth_ = 0;
        top_list_ = false;
        in_row_ = false;
    }

  private:
    // Rows are the top-level value, or the elements of a top-level list of a document.
    std::size_t row_depth() const { return top_list_ ? 2 : 1; }

    // Opens one more list or object; false (ending the parse) past the nesting bound.
    bool deeper() { return ++depth_ <= max_json_depth; }

    template <class V>
    bool scalar(V value) {
        // A value outside any container, or directly in the document's list, stands where a row
        // should. Scalars nested deeper than the row are dropped, since their container is
        // recorded as a marker.
        if (depth_ == 0 || (top_list_ && depth_ == 1)) {
            not_object_ = true;
        } else if (in_row_ && depth_ == row_depth()) {
            member(Cell(std::move(value)));
        }
        return true;
    }

    void member(Cell value) { members_.emplace_back(std::move(key_), std::move(value)); }

    void finish_row() {
        in_row_ = false;
        // The last of repeated members wins; members in byte order.
        std::stable_sort(members_.begin(), members_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Row row(table_.columns.size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            // Equal names are adjacent after the sort and, since it is stable, in input order.
            // Skipping all but the last of a run turns {"b":1,"a":2,"b":3} into a=2, b=3.
            if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;
            auto& [name, value] = members_[i];
            auto [at, added] = index_.try_emplace(name, table_.columns.size());
            if (added) {
                table_.columns.push_back(name);
                if (table_.columns.size() > max_columns) throw refused("OverMaxRecordSize");
            }
            // The row started with the columns known before it and grows as it adds new ones.
            // Earlier rows are not widened, so a row may be shorter than the column list.
            if (at->second >= row.size()) row.resize(at->second + 1);
            row[at->second] = std::move(value);
        }
        table_.rows.push_back(std::move(row));
        if (table_.rows.size() > max_rows) throw refused("OverMaxRecordSize");
    }

    Table& table_;
    std::unordered_map<std::string, std::size_t>& index_;
    bool list_rows_;
    bool top_list_ = false;
    bool in_row_ = false;
    bool not_object_ = false;
    std::size_t depth_ = 0;
    std::string key_;
    std::vector<std::pair<std::string, Cell>> members_;
};

void read_value(std::string_view text, RowReader& reader) {
    reader.start_value();
    // A syntax error and nesting past the bound both end up as this one refusal.
    if (!models::json::parse_events(text, reader, max_json_depth + 1)) {
        throw refused("JSONParsingError");
    }
}

bool blank_line(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
}

}  // namespace

Table json_table(std::string_view input, JsonType type) {
    Table table;
    std::unordered_map<std::string, std::size_t> index;
    if (type == JsonType::Document) {
        RowReader reader(table, index, true);
        read_value(input, reader);
        if (reader.not_object()) throw refused("InvalidDataType");
        return table;
    }
    // The whole input is checked before the first line is parsed, so bad encoding on the last line
    // outranks a syntax error on the first.
    if (!models::utf8::valid(input)) throw refused("InvalidTextEncoding");
    RowReader reader(table, index, false);
    while (!input.empty()) {
        const auto end = input.find('\n');
        auto line = input.substr(0, end);
        // The last line may lack a line break. Without the npos case, `end + 1` would wrap to 0
        // and the loop would read the same line forever.
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank_line(line)) continue;
        read_value(line, reader);
    }
    if (reader.not_object()) throw refused("InvalidDataType");
    return table;
}

Table csv_table(CsvArena rows, bool use_header, bool skip_header) {
    Table table;
    // When both flags are set the first row is still dropped once, and its cells become the names.
    if ((use_header || skip_header) && rows.rows() > 0) {
        if (use_header) {
            for (std::size_t i = 0; i < rows.cells(0); ++i) {
                table.columns.emplace_back(rows.cell(0, i));
            }
        }
        // The header row stays in the arena and is passed over by index, which `row_count`
        // subtracts.
        table.first_text_row = 1;
    }
    table.text = std::move(rows);
    return table;
}

void shape(Table& table) {
    if (table.row_count() > max_rows) throw refused("OverMaxRecordSize");
    // Names set the width just when there are no rows, so a CSV holding a lone header passes. With
    // rows the widest one decides, and a header of three names over rows of two cells is refused
    // below.
    std::size_t width = table.row_count() == 0 ? table.columns.size() : 0;
    for (const auto& row : table.rows) width = std::max(width, row.size());
    for (std::size_t row = table.first_text_row; row < table.text.rows(); ++row) {
        width = std::max(width, table.text.cells(row));
    }
    if (width > max_columns) throw refused("OverMaxRecordSize");
    // Rows made from `{}` have no cells and no names, so the table gets the single column "_1".
    width = std::max<std::size_t>(width, 1);
    if (table.columns.empty()) {
        for (std::size_t i = 1; i <= width; ++i) table.columns.push_back("_" + std::to_string(i));
    }
    if (table.columns.size() != width) throw refused("InvalidColumnIndex");
    // The views point into `table.columns`, which must not change while this set is in use.
    std::set<std::string_view> seen;
    for (const auto& name : table.columns) {
        if (name.empty() || name.size() > 128 || !seen.insert(name).second) {
            throw refused("InvalidColumnIndex");
        }
    }
}

}  // namespace quoravin::services::s3::select
