/*
 * Screens the client's SELECT expression and rewrites it to run against the table `input`.
 * `query_sql` checks a copy whose string literals are emptied, first for semicolons and comment
 * marks, then in `screen_words` for keywords, the number of SELECTs and FROMs, and calls. After
 * that the untouched expression is matched against the one accepted shape and put together again
 * with the new table name.
 */
#include "services/s3/select/sql_screen.hpp"

#include <re2/re2.h>

#include <array>

#include "models/request.hpp"
#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

// Unicode White_Space; RE2's own \s is ASCII only.
#define QUORAVIN_SELECT_SPACE \
    "[\\t\\n\\v\\f\\r \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}" \
    "\\x{205f}\\x{3000}]"
// Unicode word characters, for word boundaries; RE2's own \b is ASCII only.
#define QUORAVIN_SELECT_WORD "[\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200c}\\x{200d}]"

RE2::Options screen_options() {
    RE2::Options options;
    options.set_max_mem(8 << 20);
    options.set_log_errors(false);
    return options;
}

struct Patterns {
    RE2 literal{"'([^']|'')*'", screen_options()};
    RE2 word{"(" QUORAVIN_SELECT_WORD "+)", screen_options()};
    RE2 call{"([a-z_][a-z0-9_]*)" QUORAVIN_SELECT_SPACE "*\\(", screen_options()};
    RE2 shape{"(?i)^" QUORAVIN_SELECT_SPACE "*select" QUORAVIN_SELECT_SPACE "+(.+?)"
              QUORAVIN_SELECT_SPACE "+from" QUORAVIN_SELECT_SPACE "+s3object(?:"
              QUORAVIN_SELECT_SPACE "+(?:as" QUORAVIN_SELECT_SPACE "+)?([a-z_][a-z0-9_]*))?(.*)$",
              screen_options()};
    RE2 clause{"(?i)^" QUORAVIN_SELECT_SPACE
               "*(?:where|limit|order" QUORAVIN_SELECT_SPACE "+by|group" QUORAVIN_SELECT_SPACE
               "+by|having)",
               screen_options()};
    RE2 word_start{"^" QUORAVIN_SELECT_WORD, screen_options()};
};

// Compiled on first use. A local static is initialized once even when threads race, and a const
// RE2 can be matched from many threads.
const Patterns& patterns() {
    static const Patterns built;
    return built;
}

// Compared with whole words, so a column named `union_id` passes this list while one named `union`
// does not.
constexpr std::array<std::string_view, 15> refused_words = {
    "join",   "union",  "intersect", "except",    "with", "pragma", "attach", "detach",
    "insert", "delete", "update",    "drop",      "create", "recursive", "over"};
// "in" is listed because `_1 IN (1, 2)` looks like a call to the `call` pattern.
constexpr std::array<std::string_view, 9> admitted_calls = {
    "in", "sum", "min", "max", "avg", "cast", "count", "nullif", "coalesce"};

bool among(std::string_view word, auto const& list) {
    for (auto entry : list) {
        if (entry == word) return true;
    }
    return false;
}

bool blank_text(std::string_view text) {
    static const RE2 spaces("^" QUORAVIN_SELECT_SPACE "*$", screen_options());
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), spaces);
}

// The refusals of the blanked, lower-cased copy (the keyword, SELECT, FROM and call rules).
void screen_words(const std::string& lowered) {
    const auto& p = patterns();
    std::size_t selects = 0;
    std::size_t froms = 0;
    re2::StringPiece input(lowered);
    re2::StringPiece word;
    while (RE2::FindAndConsume(&input, p.word, &word)) {
        const std::string_view found(word.data(), word.size());
        if (among(found, refused_words)) throw refused("UnsupportedSqlOperation");
        if (found == "select") ++selects;
        if (found == "from") ++froms;
    }
    // A subquery brings a second SELECT, so the count refuses it.
    if (selects != 1 || froms != 1) throw refused("UnsupportedSqlOperation");
    input = re2::StringPiece(lowered);
    re2::StringPiece name;
    while (RE2::FindAndConsume(&input, p.call, &name)) {
        if (!among(std::string_view(name.data(), name.size()), admitted_calls)) {
            throw refused("UnsupportedSqlOperation");
        }
    }
}

}  // namespace

std::string query_sql(std::string_view expression) {
    if (expression.size() > max_expression_bytes) throw refused("ExpressionTooLong");
    const auto& p = patterns();
    std::string blanked(expression);
    // Text inside a literal must not trip the checks: `'a--b'` becomes `''`. A doubled quote
    // belongs to its literal, so `'it''s'` is replaced as one.
    RE2::GlobalReplace(&blanked, p.literal, "''");
    if (blanked.find(';') != std::string::npos || blanked.find("--") != std::string::npos ||
        blanked.find("/*") != std::string::npos) {
        throw refused("ParseUnexpectedToken");
    }
    screen_words(models::request::ascii_lower(blanked));

    re2::StringPiece projection, alias_word, rest;
    // Matches the original and not the copy, so literals keep their content and names their case.
    const re2::StringPiece whole(expression.data(), expression.size());
    if (!RE2::FullMatch(whole, p.shape, &projection, &alias_word, &rest)) {
        throw refused("ParseUnexpectedToken");
    }
    std::string alias(alias_word.data(), alias_word.size());
    std::string tail(rest.data(), rest.size());
    if (!alias.empty()) {
        const auto lowered = models::request::ascii_lower(alias);
        // The word after `s3object` is captured as an alias even when it is a keyword. For `FROM
        // s3object WHERE _1 = 2` the capture is `WHERE`, which goes back to the front of the tail
        // to give ` WHERE _1 = 2`.
        if (lowered == "where" || lowered == "limit" || lowered == "order" ||
            lowered == "group" || lowered == "having") {
            tail = " " + alias + tail;
            alias.clear();
        }
    }
    if (!blank_text(tail)) {
        re2::StringPiece clause(tail);
        // The keyword must end where the match ends: a tail of ` LIMITS 5` leaves `S 5` and is
        // refused.
        if (!RE2::Consume(&clause, p.clause) || RE2::PartialMatch(clause, p.word_start)) {
            throw refused("UnsupportedSqlOperation");
        }
    }
    // `SELECT s.a FROM s3object s WHERE s.a = 1` comes out as `SELECT s.a FROM input s WHERE s.a =
    // 1`.
    std::string query = "SELECT ";
    query.append(projection.data(), projection.size());
    query += " FROM input ";
    query += alias;
    query += tail;
    return query;
}

}  // namespace quoravin::services::s3::select
