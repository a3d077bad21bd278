/*
 * Feeds short texts to the CSV reader, the settings parser and the scan range and compares what
 * comes out. Each table of row cases runs through both csv_rows and csv_arena, which must agree.
 * Refusals are compared by the code of the AwsError thrown. Most cases quote with an apostrophe,
 * which needs no escaping in the literals.
 */
#include "services/s3/select/csv.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::s3::select {
namespace {

using Rows = std::vector<CsvRow>;

CsvGrammar apostrophe(bool quoted_records = false) {
    CsvGrammar grammar;
    grammar.quote = U'\'';
    grammar.quoted_records = quoted_records;
    return grammar;
}

// Goes through cells() and cell(), so the offset arithmetic is tested along with the stored bytes.
Rows arena_rows(const CsvArena& arena) {
    Rows rows;
    for (std::size_t row = 0; row < arena.rows(); ++row) {
        rows.emplace_back();
        for (std::size_t i = 0; i < arena.cells(row); ++i) {
            rows.back().emplace_back(arena.cell(row, i));
        }
    }
    return rows;
}

// Any other kind of exception passes through and fails the test.
std::string code_of(std::string_view text, const CsvGrammar& grammar) {
    try {
        csv_rows(text, grammar);
    } catch (const AwsError& error) {
        return error.code;
    }
    return "";
}

TEST(SelectCsvRows, SplitsRecordsCellsQuotesAndComments) {
    const struct {
        std::string text;
        bool quoted_records;
        Rows rows;
    } cases[] = {
        {"a,b", false, {{"a", "b"}}},
        {"a,b\n", false, {{"a", "b"}}},
        {"a,b\n\nc", false, {{"a", "b"}, {""}, {"c"}}},
        {"'x,y',z", false, {{"x,y", "z"}}},
        {"'a''b'", false, {{"a'b"}}},
        {"'a\nb',c", true, {{"a\nb", "c"}}},
        {"#skip\nx", false, {{"x"}}},
        {"x,#y", false, {{"x", "#y"}}},
        {"a\r\nb\r\n", false, {{"a"}, {"b"}}},
        {"a\rb", false, {{"ab"}}},
        {"'a\rb'", false, {{"a\rb"}}},
        {"ab'c,d'e", false, {{"abc,de"}}},
        {"", false, {}},
        {"é,ü\n", false, {{"é", "ü"}}},
    };
    for (const auto& [text, quoted_records, rows] : cases) {
        EXPECT_EQ(csv_rows(text, apostrophe(quoted_records)), rows) << text;
        EXPECT_EQ(arena_rows(csv_arena(text, apostrophe(quoted_records))), rows) << text;
    }
}

TEST(SelectCsvRows, ReadsMultiByteDelimitersAsCharacters) {
    // Both delimiters take two bytes and share the lead byte C2, so comparing single bytes would
    // confuse them. Being beyond ASCII, they also turn off the copying of runs.
    CsvGrammar grammar;
    grammar.field = U'§';
    grammar.record = U'¶';
    EXPECT_EQ(csv_rows("a§b¶c", grammar), (Rows{{"a", "b"}, {"c"}}));
}

TEST(SelectCsvRows, RefusesOpenQuotesAndRecordsPastTheLimits) {
    EXPECT_EQ(code_of("'open", apostrophe()), "CSVParsingError");
    EXPECT_EQ(code_of("'a\nb',c", apostrophe()), "CSVParsingError");

    std::string wide;
    // The 65th comma finishes cell 65, which takes row_cells past 64.
    for (int i = 0; i < 66; ++i) wide += i == 0 ? "x" : ",x";
    EXPECT_EQ(code_of(wide, apostrophe()), "OverMaxRecordSize");

    std::string many;
    for (int i = 0; i < 100'001; ++i) many += "x\n";
    EXPECT_EQ(code_of(many, apostrophe()), "OverMaxRecordSize");
    // Removes one "x\n", leaving exactly max_rows rows, which pass because the check is a strict
    // greater-than.
    many.resize(many.size() - 2);
    EXPECT_EQ(code_of(many, apostrophe()), "");

    EXPECT_EQ(code_of(std::string(max_cell_bytes, 'c'), apostrophe()), "");
    EXPECT_EQ(code_of(std::string(max_cell_bytes + 1, 'c'), apostrophe()), "OverMaxRecordSize");
}

TEST(SelectOneChar, TakesExactlyOneCharacter) {
    EXPECT_EQ(one_char("", U','), U',');
    EXPECT_EQ(one_char("|", U','), U'|');
    EXPECT_EQ(one_char("\xF0\x9F\x98\x80", U','), U'\U0001F600');
    // "\xC3" announces two bytes but holds one, so its length does not match the setting's size.
    for (const std::string text : {"ab", "\r\n", "| ", "\xC3"}) {
        try {
            one_char(text, U',');
            ADD_FAILURE() << text;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidRequest");
        }
    }
}

TEST(SelectScanCsv, SelectsRecordsByTheirFirstByte) {
    const struct {
        std::string text;
        std::uint64_t start, end;
        std::string selected;
    } cases[] = {
        {"a\nb\nc\n", 2, 2, "b\n"},
        {"a\nb\nc\n", 1, 2, "b\n"},
        {"a\nb\nc\n", 0, 0, "a\n"},
        {"a\nb\nc\n", 6, 100, ""},
        {"'a\nb'\nc", 0, 0, "'a\nb'\n"},
        {"a\nb\nc", 4, 4, "c"},
        {"a\nb\nc", 5, 9, ""},
    };
    for (const auto& [text, start, end, selected] : cases) {
        // A range that starts on the delimiter of "a\n" does not select that record, as its first
        // byte lies earlier.
        EXPECT_EQ(scan_csv(text, U'\n', U'\'', start, end), selected)
            << text << " " << start << "-" << end;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::select
