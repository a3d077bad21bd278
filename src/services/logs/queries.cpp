/*
 * Runs log queries written as stages joined by "|" and serves their stored results. read_query
 * checks a StartQuery request and turns its times into milliseconds; run_query splits and parses
 * the text, scans the groups and passes the rows through the stages. query_record then shapes the
 * outcome into the JSON object that GetQueryResults, StopQuery and DescribeQueries read back by
 * member name. GetLogGroupFields runs no query but uses the same scan to sample which fields a
 * group's events carry. Stages are all parsed before the first event is read, so a malformed query
 * fails without scanning.
 */
#include "services/logs/queries.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "services/logs/events.hpp"
#include "services/logs/filter.hpp"
#include "services/logs/names.hpp"
#include "services/logs/paging.hpp"

namespace quoravin::services::logs {

using models::logs::StoredLogEvent;

namespace {

// The memory budget given to RE2 for one filter pattern, 8 MiB.
constexpr std::int64_t regex_memory = 8 << 20;
// Bounds both the request's limit member and the limit stage in the query text.
constexpr std::uint64_t max_limit = 10'000;
// 15 minutes in milliseconds, the span that GetLogGroupFields looks back over.
constexpr std::int64_t fields_window_ms = 900'000;

AwsError malformed(std::string message) {
    return AwsError::client("MalformedQueryException", std::move(message));
}

// Keep this list in step with the commands parse_stage knows.
AwsError unsupported_command() {
    return malformed("Supported commands: fields, filter, sort, limit, stats count()");
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Field names may begin with "@", as in @message, and go on with digits and dots. The names given
// after "as" allow neither "@" nor dots, hence the second pair of tests below.
bool field_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@';
}

bool field_char(char c) { return field_start(c) || (c >= '0' && c <= '9') || c == '.'; }

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Reads a name whose first character passes `first` and the rest `rest`; empty when none.
template <typename First, typename Rest>
std::string_view take_name(std::string_view& text, First first, Rest rest) {
    // Nothing is consumed when the first character does not fit, so the caller can try another
    // reading of the same text.
    if (text.empty() || !first(text.front())) return {};
    std::size_t end = 1;
    while (end < text.size() && rest(text[end])) ++end;
    const auto name = text.substr(0, end);
    text.remove_prefix(end);
    return name;
}

// Drops leading blanks; how many.
std::size_t skip_blanks(std::string_view& text) {
    std::size_t count = 0;
    while (count < text.size() && blank(text[count])) ++count;
    text.remove_prefix(count);
    return count;
}

// `text` begins with blanks, then `word`, then blanks: consumed, true.
bool take_keyword(std::string_view& text, std::string_view word) {
    // Works on a copy and stores it back just on success, so a failed attempt leaves the text
    // whole. Blanks are needed on both sides: " as n" gives "n", while " asn" is refused.
    auto rest = text;
    if (skip_blanks(rest) == 0 || !rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    if (skip_blanks(rest) == 0) return false;
    text = rest;
    return true;
}

// What `.` of a regular expression matches: anything but a line feed.
bool single_line(std::string_view text) { return text.find('\n') == std::string_view::npos; }

std::string trimmed(std::string_view text) {
    return std::string(models::utf8::trim_white_space(text));
}

// The stages below are plain parsed data. run_query tells them apart by their type in the Stage
// variant.
struct FieldsStage {
    std::vector<std::string> names;
};
struct FilterStage {
    QueryFilter filter;
};
struct SortStage {
    std::string field;
    bool descending = false;
};
struct LimitStage {
    std::uint64_t count = 0;
};
// The column is "count(*)" unless renamed with "as". Without by, the whole input is counted into a
// single row.
struct StatsStage {
    std::string column;
    std::optional<std::string> by;
};
using Stage = std::variant<FieldsStage, FilterStage, SortStage, LimitStage, StatsStage>;

FieldsStage fields_stage(std::string_view argument) {
    FieldsStage stage;
    std::size_t at = 0;
    for (;;) {
        const auto comma = argument.find(',', at);
        // With no comma left, npos is passed as the length and takes the rest of the text.
        auto piece =
            trimmed(argument.substr(at, comma == std::string_view::npos ? comma : comma - at));
        // An empty piece fails this test, so "a,,b" and a trailing comma are refused.
        if (!valid_field(piece)) throw malformed("fields accepts comma-separated field names");
        stage.names.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return stage;
}

// Splits on blanks into one or two words. The direction must be lower case, and without one the
// order is ascending.
SortStage sort_stage(std::string_view argument) {
    std::vector<std::string_view> words;
    auto rest = argument;
    for (;;) {
        skip_blanks(rest);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size() && !blank(rest[end])) ++end;
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (words.empty() || words.size() > 2 || !valid_field(words[0]) ||
        (words.size() == 2 && words[1] != "asc" && words[1] != "desc")) {
        throw malformed("sort accepts a field and asc or desc");
    }
    return {std::string(words[0]), words.size() == 2 && words[1] == "desc"};
}

LimitStage limit_stage(std::string_view argument) {
    auto digits = argument;
    // One leading plus is allowed, so "+50" reads as 50. "++50" fails the digit test below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t count = 0;
    const auto* end = digits.data() + digits.size();
    const auto read = std::from_chars(digits.data(), end, count);
    // The number must fill the whole argument. "10x" stops early, and a number too large for 64
    // bits sets ec; both are refused here, before the range is looked at.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || read.ptr != end ||
        read.ec != std::errc()) {
        throw malformed("Invalid limit");
    }
    if (count < 1 || count > max_limit) throw malformed("limit must be 1 to 10000");
    return {count};
}

StatsStage stats_stage(std::string_view argument) {
    const auto refused = [] {
        return malformed("Supported aggregation: stats count() [as name] [by field]");
    };
    // For "count() as n by level", rest becomes " as n by level", then " by level", then empty.
    // The two optional parts must come in this order.
    auto rest = argument;
    if (!rest.starts_with("count()")) throw refused();
    rest.remove_prefix(7);
    StatsStage stage{"count(*)", std::nullopt};
    // rest moves on when both the keyword and a fitting name were read. Otherwise the part stays
    // in rest and the final emptiness test refuses it.
    if (auto after = rest; take_keyword(after, "as")) {
        const auto name = take_name(after, name_start, name_char);
        if (!name.empty()) {
            stage.column = std::string(name);
            rest = after;
        }
    }
    if (auto after = rest; take_keyword(after, "by")) {
        const auto field = take_name(after, field_start, field_char);
        if (!field.empty()) {
            stage.by = std::string(field);
            rest = after;
        }
    }
    if (!rest.empty()) throw refused();
    return stage;
}

// Expects trimmed text and a lower-case command followed by one space. A bare "fields", or the
// empty stage behind a trailing "|", reaches the refusal at the end.
Stage parse_stage(std::string_view text) {
    if (text.size() >= 7 && text.starts_with("fields ")) return fields_stage(text.substr(7));
    if (text.size() >= 7 && text.starts_with("filter ")) {
        return FilterStage{QueryFilter::parse(text.substr(7))};
    }
    if (text.size() >= 5 && text.starts_with("sort ")) return sort_stage(text.substr(5));
    if (text.size() >= 6 && text.starts_with("limit ")) return limit_stage(text.substr(6));
    if (text.size() >= 6 && text.starts_with("stats ")) return stats_stage(text.substr(6));
    throw unsupported_command();
}

// A missing field reads as null. The null is static because a reference is returned and must
// outlive the call.
const nlohmann::json& value_of(const nlohmann::json& row, const std::string& field) {
    static const nlohmann::json null;
    const auto found = row.find(field);
    return found == row.end() ? null : *found;
}

// "2024-05-01T12:00:00.250Z" for a time in a four-digit year; none otherwise.
std::optional<std::string> rendered_time(std::int64_t millis) {
    using namespace std::chrono;
    // floor rounds towards the past also below zero, so -1 falls on 1969-12-31 with 86399999 ms
    // into the day and renders as 23:59:59.999. Truncation would leave a negative time of day.
    const auto day = floor<days>(sys_time<milliseconds>(milliseconds(millis)));
    const year_month_day date(day);
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) return std::nullopt;
    const auto within = millis - duration_cast<milliseconds>(day.time_since_epoch()).count();
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year,
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<long long>(within / 3'600'000), static_cast<long long>(within / 60'000 % 60),
        static_cast<long long>(within / 1000 % 60), static_cast<long long>(within % 1000));
    return std::string(text);
}

// Turns times of the two named fields into dates; other values, and times that rendered_time
// declines, are written as plain text. The upper bound keeps an unsigned number from turning
// negative when read as signed.
std::string rendered_value(const std::string& field, const nlohmann::json& value) {
    if ((field == "@timestamp" || field == "@ingestionTime") && value.is_number_integer() &&
        (!value.is_number_unsigned() ||
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
        if (auto text = rendered_time(value.get<std::int64_t>())) return *std::move(text);
    }
    return value_text(value);
}

// Visits the events of the group within [start, end] that its retention keeps: streams by name,
// events in stored order.
template <typename Visit>
void scan_group(const ScannedGroup& scanned, std::int64_t start, std::int64_t end, Visit&& visit) {
    // The later of the query's start and the retention cutoff wins, so expired events stay out
    // even when the range asks for them.
    const auto low = std::max(start, scanned.cutoff);
    for (const auto& [name, stream] : scanned.group->streams) {
        for (const auto& chunk : stream->chunks) {
            // Skips a chunk that lies wholly outside the range. One that overlaps it still has
            // each event tested, as some may lie outside. Both ends are inclusive.
            if (chunk->max_timestamp < low || chunk->min_timestamp > end) continue;
            for (const auto& event : chunk->events) {
                if (event.timestamp >= low && event.timestamp <= end) visit(name, event);
            }
        }
    }
}

}  // namespace

// Cuts at "|" outside quotes and slashes, and keeps those marks in the text for the stage parsers.
// "filter @message like /a|b/ | limit 5" gives two stages, not three.
std::vector<std::string> query_stages(std::string_view query) {
    std::vector<std::string> stages;
    std::string stage;
    bool quoted = false;
    bool regex = false;
    for (std::size_t at = 0; at < query.size(); ++at) {
        const char c = query[at];
        if (!quoted && !regex) {
            if (c == '|') {
                stages.push_back(trimmed(stage));
                stage.clear();
                continue;
            }
            // A quote opens a string and a slash opens a regular expression. Inside one, the other
            // mark is ordinary text, since this branch is skipped until the closing mark.
            if (c == '"') quoted = true;
            if (c == '/') regex = true;
            stage += c;
            continue;
        }
        // An escaped character is copied together with its backslash, so \" or \/ does not close
        // the section. A backslash at the very end leaves the section open, which is refused after
        // the loop.
        if (c == '\\') {
            if (at + 1 == query.size()) break;
            stage += c;
            stage += query[++at];
            continue;
        }
        if (quoted && c == '"') quoted = false;
        if (regex && c == '/') regex = false;
        stage += c;
    }
    if (quoted || regex) throw malformed("Unterminated string or regular expression");
    // The last stage has no "|" behind it, so it is added here. An empty query therefore yields
    // one empty stage.
    stages.push_back(trimmed(stage));
    return stages;
}

// Tests characters alone, with no rule for the first one: a name may begin with a digit or a dot
// here, unlike names read through field_start.
bool valid_field(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '@' || c == '_' || c == '.';
    });
}

QueryFilter QueryFilter::parse(std::string_view argument) {
    QueryFilter filter;
    auto rest = argument;
    const auto field = take_name(rest, field_start, field_char);
    if (!field.empty()) {
        // The "like" form is tried first on a copy. If it does not fit, rest still stands behind
        // the field name for the comparison form.
        filter.field_ = std::string(field);
        // field like /regex/
        if (auto pattern = rest; take_keyword(pattern, "like") && pattern.size() >= 2 &&
                                 pattern.front() == '/' && pattern.back() == '/' &&
                                 single_line(pattern)) {
            RE2::Options options;
            options.set_log_errors(false);
            options.set_max_mem(regex_memory);
            // The slashes are cut off before compiling. A size of at least 2 makes sure that a
            // lone "/" is not taken as both opening and closing mark.
            auto regex =
                std::make_shared<const RE2>(pattern.substr(1, pattern.size() - 2), options);
            if (!regex->ok()) throw malformed("Invalid filter regex");
            filter.regex_ = std::move(regex);
            return filter;
        }
        // field OP value
        skip_blanks(rest);
        // Longer operators come before their own prefixes. With ">" tried first, ">= 500" would
        // leave "= 500", which is not JSON.
        for (const std::string_view op : {"==", "!=", ">=", "<=", "=", ">", "<"}) {
            if (!rest.starts_with(op)) continue;
            rest.remove_prefix(op.size());
            skip_blanks(rest);
            if (rest.empty() || !single_line(rest)) break;
            filter.operator_ = std::string(op);
            try {
                // The value is read as JSON, so text needs its quotes: level = "error" parses,
                // while level = error is refused.
                filter.value_ = models::json::parse(rest);
            } catch (const std::exception&) {
                throw malformed("filter comparison requires JSON scalar");
            }
            return filter;
        }
    }
    throw malformed("filter supports field OP scalar or field like /regex/");
}

// A row without the field does not match a regular expression. For a comparison, the missing field
// counts as null and compare decides. PartialMatch finds the pattern anywhere in the text.
bool QueryFilter::matches(const nlohmann::json& row) const {
    const auto found = row.find(field_);
    if (regex_) return found != row.end() && RE2::PartialMatch(value_text(*found), *regex_);
    return compare(found == row.end() ? nlohmann::json() : *found, operator_, value_);
}

QueryRequest read_query(const StartQuery& input) {
    QueryRequest request;
    // An absent language is accepted and read as CWLI.
    if (const auto& language = *input.query_language; language && *language != "CWLI") {
        throw AwsError::client("UnsupportedOperationException",
                               "Only the documented CWLI grammar is supported");
    }
    request.groups = *input.log_group_names;
    if (const auto& name = *input.log_group_name) {
        // An empty list together with a single name is fine; a filled list and a name are refused,
        // since neither would have precedence.
        if (!request.groups.empty()) {
            throw invalid_parameter("Supply logGroupName or logGroupNames");
        }
        request.groups.push_back(*name);
    }
    if (input.log_group_identifiers) {
        throw AwsError::client("UnsupportedOperationException",
                               "Use logGroupNames for local queries");
    }
    if (request.groups.empty() || request.groups.size() > 50) {
        throw invalid_parameter("Supply 1 to 50 log groups");
    }
    // Requests give seconds, while events carry milliseconds: 1700000000 becomes 1700000000000.
    // The bound is tested before multiplying, as the product could overflow.
    const auto seconds = [&](const Count& member, const char* required, const char* invalid) {
        const auto value = millis(member);
        if (!value) throw invalid_parameter(required);
        if (*value > INT64_MAX / 1000) throw invalid_parameter(invalid);
        return *value * 1000;
    };
    request.start = seconds(input.start_time, "startTime is required", "Invalid startTime");
    request.end = seconds(input.end_time, "endTime is required", "Invalid endTime");
    if (request.start > request.end) {
        throw invalid_parameter("startTime must not exceed endTime");
    }
    request.query = *input.query_string;
    if (request.query.empty() || request.query.size() > 10'000) {
        throw invalid_parameter("Invalid queryString");
    }
    // When no limit is given, the default of QueryRequest stays.
    if (const auto& limit = *input.limit) {
        if (*limit < 1 || *limit > max_limit) throw invalid_parameter("Invalid query limit");
        request.limit = *limit;
    }
    return request;
}

QueryOutcome run_query(const QueryRequest& request, const std::vector<ScannedGroup>& groups) {
    std::vector<Stage> stages;
    for (const auto& text : query_stages(request.query)) stages.push_back(parse_stage(text));

    std::vector<std::string> fields{"@timestamp", "@message", "@logStream", "@ptr"};
    // The leading filter and fields stages run on each row as it is scanned; rows are kept only
    // as far as the next stage needs them.
    std::size_t leading = 0;
    // These point into stages, so that vector must not grow or move after this.
    std::vector<const QueryFilter*> filters;
    for (; leading < stages.size(); ++leading) {
        if (const auto* stage = std::get_if<FieldsStage>(&stages[leading])) {
            // A later fields stage replaces the earlier choice, it does not add to it. Rows keep
            // their other members, so later stages can still use a field that is not displayed.
            fields = stage->names;
        } else if (const auto* stage = std::get_if<FilterStage>(&stages[leading])) {
            filters.push_back(&stage->filter);
        } else {
            break;
        }
    }
    std::uint64_t keep = UINT64_MAX;
    // The last limit stage's number, else the request's, cuts the result.
    std::uint64_t final_limit = request.limit;
    for (const auto& stage : stages) {
        if (const auto* limit = std::get_if<LimitStage>(&stage)) final_limit = limit->count;
    }
    // With nothing but fields and filter stages, no later step needs more rows than the result
    // holds. If a limit stage comes next, its count is enough. Before sort or stats all matching
    // rows are needed, so keep stays unbounded.
    if (leading == stages.size()) {
        keep = request.limit;
    } else if (const auto* limit = std::get_if<LimitStage>(&stages[leading])) {
        keep = limit->count;
    }

    std::uint64_t scanned = 0;
    std::uint64_t bytes = 0;
    std::uint64_t matched = 0;
    std::vector<nlohmann::json> rows;
    for (const auto& each : groups) {
        const auto& arn = each.group->settings.arn;
        scan_group(each, request.start, request.end,
                   [&](const std::string& stream, const StoredLogEvent& event) {
                       ++scanned;
                       bytes += event.message().size();
                       auto row = record(arn, stream, event);
                       // Filters run while scanning, so rejected rows are not stored.
                       for (const auto* filter : filters) {
                           if (!filter->matches(row)) return;
                       }
                       ++matched;
                       // Scanning goes on after enough rows are kept, so that the statistics cover
                       // the whole range. With "limit 20" and 500 matches, 20 rows are kept and
                       // matched is 500.
                       if (rows.size() < keep) rows.push_back(std::move(row));
                   });
    }

    // Set once stats has replaced events by counts. A filter after that works on count rows, so it
    // must not change recordsMatched.
    bool counted = false;
    for (std::size_t at = leading; at < stages.size(); ++at) {
        const auto& stage = stages[at];
        if (const auto* each = std::get_if<FieldsStage>(&stage)) {
            fields = each->names;
        } else if (const auto* each = std::get_if<FilterStage>(&stage)) {
            std::erase_if(rows,
                          [&](const nlohmann::json& row) { return !each->filter.matches(row); });
            if (!counted) matched = rows.size();
        } else if (const auto* each = std::get_if<SortStage>(&stage)) {
            std::stable_sort(
                rows.begin(), rows.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
                    return compare_values(value_of(a, each->field), value_of(b, each->field)) < 0;
                });
            // Reversing the stable ascending order also reverses ties, so rows with equal values
            // come out last scanned first.
            if (each->descending) std::reverse(rows.begin(), rows.end());
        } else if (const auto* each = std::get_if<LimitStage>(&stage)) {
            if (rows.size() > each->count) rows.resize(each->count);
        } else if (const auto* each = std::get_if<StatsStage>(&stage)) {
            counted = true;
            std::vector<nlohmann::json> result;
            if (!each->by) {
                // One row is made even when nothing matched, with a count of 0. The grouped form
                // below gives no rows in that case.
                result.push_back({{each->column, rows.size()}});
                fields = {each->column};
            } else {
                std::map<std::string, std::pair<nlohmann::json, std::uint64_t>> counts;
                for (const auto& row : rows) {
                    const auto& value = value_of(row, *each->by);
                    // Groups by the JSON text of the value, so the number 1 and the string "1"
                    // stay apart, while a missing field joins the null group. The map also orders
                    // the result by that text, which puts 10 before 2.
                    auto [slot, made] = counts.try_emplace(value.dump(), value, 0);
                    ++slot->second.second;
                }
                for (auto& [text, counted_value] : counts) {
                    nlohmann::json row = nlohmann::json::object();
                    row[*each->by] = std::move(counted_value.first);
                    row[each->column] = counted_value.second;
                    result.push_back(std::move(row));
                }
                // After stats these columns are what is displayed, until a later fields stage
                // picks others.
                fields = {*each->by, each->column};
            }
            rows = std::move(result);
        }
    }
    // The request's limit matters when the query has no limit stage. With a request limit of 100
    // and "limit 500" in the text, up to 500 rows remain.
    if (rows.size() > final_limit) rows.resize(final_limit);

    QueryOutcome outcome;
    for (const auto& row : rows) {
        auto rendered = nlohmann::json::array();
        for (const auto& field : fields) {
            const auto found = row.find(field);
            // A field the row lacks is left out of that row, so result rows may differ in length.
            if (found == row.end()) continue;
            rendered.push_back({{"field", field}, {"value", rendered_value(field, *found)}});
        }
        outcome.results.push_back(std::move(rendered));
    }
    // Measured on the rendered results, before query_record moves them away.
    outcome.result_bytes = models::logs::json_bytes(outcome.results);
    outcome.statistics = {{"bytesScanned", bytes},
                          {"logGroupsScanned", groups.size()},
                          {"recordsMatched", matched},
                          {"recordsScanned", scanned}};
    return outcome;
}

// The later calls read these members with at(), which throws on a missing name, so renames must be
// made there too. The status is already Complete because the query has run by the time its record
// is made.
nlohmann::json query_record(const QueryRequest& request, std::string_view region,
                            std::int64_t created, QueryOutcome outcome) {
    return {{"created", created},
            {"groups", request.groups},
            {"query", request.query},
            {"region", region},
            {"results", std::move(outcome.results)},
            {"statistics", std::move(outcome.statistics)},
            {"status", "Complete"}};
}

namespace {

// The stored query of the request's "queryId" in its region.
const models::logs::QueryPtr& stored_query(Call& call, const Text& query_id) {
    const auto& id = *query_id;
    const auto& queries = call.change.state().queries;
    const auto found = queries.find(id);
    // A query of another region gets the same answer as an unknown id. The region is thus a
    // condition for reading or stopping a query.
    if (found == queries.end() || found->second->at("region") != call.region) throw not_found();
    return found->second;
}

}  // namespace

nlohmann::json run(Call& call, const GetQueryResults& input) {
    const auto& query = *stored_query(call, input.query_id);
    return {{"queryLanguage", "CWLI"},
            {"results", query.at("results")},
            {"statistics", query.at("statistics")},
            {"status", query.at("status")}};
}

nlohmann::json run(Call& call, const StopQuery& input) {
    const auto& id = *input.query_id;
    const auto& query = stored_query(call, input.query_id);
    // A record made by query_record is already Complete, so stopping it changes nothing and
    // answers false.
    if (query->at("status") != "Running") return {{"success", false}};
    // Stored queries are shared and immutable, so the status is changed in a copy that then
    // replaces the record under the same id.
    auto stopped = *query;
    stopped["status"] = "Cancelled";
    call.change.put_query(id, std::make_shared<const nlohmann::json>(std::move(stopped)));
    return {{"success", true}};
}

nlohmann::json run(Call& call, const DescribeQueries& input) {
    const auto& status = *input.status;
    const auto& group = *input.log_group_name;
    // Holds pointers into the state, which this call does not change, so listing copies no
    // results.
    std::vector<std::pair<const std::string*, const nlohmann::json*>> items;
    for (const auto& [id, query] : call.change.state().queries) {
        if (query->at("region") != call.region) continue;
        if (status && query->at("status") != *status) continue;
        if (group) {
            const auto& names = query->at("groups");
            // A query over several groups is listed for each group it names.
            if (std::find(names.begin(), names.end(), *group) == names.end()) continue;
        }
        items.emplace_back(&id, query.get());
    }
    // Newest first. Being stable, the sort keeps queries of the same time in their stored order,
    // so repeated calls over unchanged data page through the same sequence.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.second->at("created").template get<std::int64_t>() >
               b.second->at("created").template get<std::int64_t>();
    });
    return list_page(
        items.size(),
        [&](std::size_t index) {
            const auto& [id, query] = items[index];
            const auto& names = query->at("groups");
            return nlohmann::json{{"createTime", query->at("created")},
                                  {"logGroupName", names.empty() ? nlohmann::json() : names[0]},
                                  {"queryId", *id},
                                  {"queryLanguage", "CWLI"},
                                  {"queryString", query->at("query")},
                                  {"status", query->at("status")}};
        },
        input.page, scope(call.region, "DescribeQueries", selecting(input)), "queries", 100,
        call.now);
}

nlohmann::json run(Call& call, const GetLogGroupFields& input) {
    const auto name = group_name(input.group.log_group_name);
    const auto& state = call.change.state();
    const auto region = state.regions.find(std::string(call.region));
    // A region without groups and an unknown group are both answered as not found.
    if (region == state.regions.end() || !region->second.contains(name)) throw not_found();
    const auto& found = region->second.at(name);
    std::int64_t at = call.now;
    if (const auto time = millis(input.time)) {
        // Seconds become milliseconds; a time too large to convert is held at the greatest value
        // instead of overflowing.
        at = *time > INT64_MAX / 1000 ? INT64_MAX : *time * 1000;
    }
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t events = 0;
    // The lowest possible cutoff switches the retention bound off, so the window alone decides: it
    // covers the 15 minutes up to and including the chosen time.
    scan_group({found, std::numeric_limits<std::int64_t>::min()}, at - fields_window_ms, at,
               [&](const std::string& stream, const StoredLogEvent& event) {
                   ++events;
                   const auto row = record(found->settings.arn, stream, event);
                   // Each member counts once per event, so a count cannot exceed the number of
                   // events.
                   for (const auto& [member, value] : row.items()) ++counts[member];
               });
    auto fields = nlohmann::json::array();
    // A member found in 3 of 4 events gets 75.0. With no events the map is empty, and so is the
    // returned list.
    for (const auto& [member, count] : counts) {
        fields.push_back(
            {{"name", member},
             {"percent", static_cast<double>(count) * 100.0 /
                             static_cast<double>(std::max<std::uint64_t>(events, 1))}});
    }
    return {{"logGroupFields", std::move(fields)}};
}

}  // namespace quoravin::services::logs
