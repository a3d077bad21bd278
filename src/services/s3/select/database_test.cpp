/*
 * Drives Database through its whole sequence on small tables and checks the refusal code of each
 * forbidden or failing step. Statements go straight to prepare, so what is denied here is denied
 * by the authorizer or by SQLite itself. The budget and the cancellation flag are tested with a
 * four-way join far too large to finish. The last test covers sql_value alone.
 */
#include "services/s3/select/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "models/error.hpp"

namespace quoravin::services::s3::select {
namespace {

using namespace std::chrono_literals;

// Runs the work and gives the code it was refused with; other exceptions pass through and fail the
// test.
std::string code_of(auto&& work) {
    try {
        work();
    } catch (const AwsError& error) {
        return error.code;
    }
    return "";
}

class SelectDatabase : public ::testing::Test {
  protected:
    // Row i is ("n" followed by i, i), so the default table holds n0, n1 and n2 with the ages 0 to
    // 2.
    void load(Database& database, std::size_t rows = 3) {
        database.create_table({"name", "age"});
        std::vector<Row> table;
        for (std::size_t i = 0; i < rows; ++i) {
            table.push_back(Row{std::string("n") + std::to_string(i), std::int64_t(i)});
        }
        database.load(table, 2);
    }
    // Each Database keeps a reference to this flag. As a fixture member it outlives the databases
    // made in the test bodies.
    std::atomic<bool> cancelled{false};
};

// Prepared without any screening: the authorizer alone must refuse every one of these.
TEST_F(SelectDatabase, RefusesEverythingButReadingInputAndTheAdmittedFunctions) {
    Database database(cancelled, 3s);
    load(database);
    for (const std::string sql : {
             "SELECT \"lower\"(name) FROM input",
             "SELECT [hex](name) FROM input",
             "SELECT \"printf\"('%s', name) FROM input",
             "SELECT \"'\", (SELECT group_concat(name) FROM pragma_function_list), \"'\" FROM input",
             "SELECT name FROM pragma_table_info('input')",
             "SELECT * FROM sqlite_master",
             "SELECT fts3_tokenizer('x') FROM input",
             "SELECT zeroblob(1000000000) FROM input",
             "SELECT load_extension('/tmp/x')",
             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
             "SELECT * FROM input WHERE name IN (SELECT name FROM input)",
             "SELECT * FROM input UNION SELECT * FROM input",
             "SELECT randomblob(8)",
             "INSERT INTO input VALUES (1, 2)",
             "DELETE FROM input",
             "ATTACH ':memory:' AS other",
             "PRAGMA writable_schema = 1",
             "CREATE TABLE t (a)",
         }) {
        // No row is ever fetched: authorization happens during compilation, so prepare alone must
        // throw.
        EXPECT_EQ(code_of([&] { database.prepare(sql); }), "UnsupportedSqlOperation") << sql;
    }
    // Still there, still whole.
    auto query = database.prepare("SELECT count(*) FROM input");
    Row row;
    ASSERT_TRUE(query->next(row));
    EXPECT_EQ(row[0], Cell(std::int64_t{3}));
}

TEST_F(SelectDatabase, AllowsAnHonestQueryOnlyReadsOfInputAndAdmittedFunctions) {
    Database database(cancelled, 3s);
    load(database);
    auto query = database.prepare(
        "SELECT name AS n, count(*), max(age), coalesce(nullif(name, ''), 'x') FROM input t "
        "WHERE name LIKE 'n%' AND name GLOB 'n*' AND age IN (0, 1) GROUP BY name ORDER BY name");
    EXPECT_EQ(query->columns()[0], "n");
    std::size_t selects = 0;
    // The log holds only what was allowed, so any action other than the one SELECT and the reads
    // has to be a function call.
    for (const auto& [action, name] : database.authorized()) {
        if (action == SQLITE_SELECT) {
            ++selects;
        } else if (action == SQLITE_READ) {
            EXPECT_EQ(name, "input");
        } else {
            EXPECT_EQ(action, SQLITE_FUNCTION) << name;
        }
    }
    EXPECT_EQ(selects, 1u);
    Row row;
    std::size_t rows = 0;
    while (query->next(row)) ++rows;
    // Ages 0 and 1 pass the filter and n2 does not, and the names differ, so two groups remain.
    EXPECT_EQ(rows, 2u);
}

TEST_F(SelectDatabase, RefusesASecondStatementParametersAndBlobs) {
    Database database(cancelled, 3s);
    load(database);
    EXPECT_EQ(code_of([&] { database.prepare("SELECT 1 FROM input; SELECT 2"); }),
              "ParseUnexpectedToken");
    // The query is 19 bytes, and the explicit length of 21 takes in the NUL and the "x" after it.
    // SQLite stops at the NUL, which then counts as a tail that is not blank.
    EXPECT_EQ(code_of([&] { database.prepare(std::string("SELECT 1 FROM input\0x", 21)); }),
              "ParseUnexpectedToken");
    EXPECT_EQ(code_of([&] { database.prepare("SELECT 1 FROM input \n\t"); }), "");
    EXPECT_EQ(code_of([&] { database.prepare("SELECT nosuchcolumn FROM input"); }),
              "ParseUnexpectedToken");
    EXPECT_EQ(code_of([&] { database.prepare("SELECT * FROM input WHERE name = ?"); }),
              "InvalidDataType");
    // Preparing succeeds, since the type of a value is only known once next has stepped to a row.
    auto blob = database.prepare("SELECT CAST(name AS BLOB) FROM input");
    Row row;
    EXPECT_EQ(code_of([&] { blob->next(row); }), "InvalidDataType");
}

TEST_F(SelectDatabase, RefusesNestedCellsAndColumnNamesSqliteTakesAsOne) {
    Database database(cancelled, 3s);
    // SQLite compares column names without regard to ASCII case. The failed statement creates
    // nothing, so the next create_table can still make `input`.
    EXPECT_EQ(code_of([&] { database.create_table({"a", "A"}); }), "InvalidColumnIndex");
    database.create_table({"a\"b"});
    EXPECT_EQ(code_of([&] { database.load({Row{Nested{}}}, 1); }), "InvalidDataType");
}

TEST_F(SelectDatabase, TheBudgetStopsAHeavyQuery) {
    Database database(cancelled, 50ms);
    load(database, 200);
    // The join has 200 to the fourth power, or 1.6 billion, combinations to count.
    auto query =
        database.prepare("SELECT count(*) FROM input a, input b, input c, input d");
    const auto started = std::chrono::steady_clock::now();
    Row row;
    EXPECT_EQ(code_of([&] { query->next(row); }), "OverMaxRecordSize");
    // The loose bound shows that the query was cut short, not how promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// A long pattern over a large cell would hold the thread far past the budget in one call.
TEST_F(SelectDatabase, RefusesLikePatternsPast256Bytes) {
    Database database(cancelled, 3s);
    database.create_table({"a"});
    database.load({Row{std::string(1 << 20, 'a')}}, 1);
    auto pattern = [](std::size_t length) {
        // One "%", length - 2 letters "a" and a "b" make exactly `length` bytes. The "b" matches
        // nothing in a cell of only "a", so the count is 0.
        return "SELECT count(*) FROM input WHERE a LIKE '%" + std::string(length - 2, 'a') + "b'";
    };
    Row row;
    auto fits = database.prepare(pattern(256));
    ASSERT_TRUE(fits->next(row));
    EXPECT_EQ(row[0], Cell(std::int64_t{0}));
    // The limit applies when LIKE runs, not when it is compiled, so preparing passes and the first
    // step fails.
    auto too_long = database.prepare(pattern(257));
    EXPECT_EQ(code_of([&] { too_long->next(row); }), "OverMaxRecordSize");
}

TEST_F(SelectDatabase, TheCancellationFlagStopsLoadingAndQuerying) {
    {
        Database database(cancelled, 3s);
        load(database, 200);
        auto query = database.prepare("SELECT count(*) FROM input a, input b, input c, input d");
        // Set after preparing, so it is the progress handler that stops the step.
        cancelled = true;
        Row row;
        EXPECT_EQ(code_of([&] { query->next(row); }), "RequestCanceled");
    }
    Database database(cancelled, 3s);
    database.create_table({"a"});
    // The flag is still set from the block above, and load checks it before the first row.
    EXPECT_EQ(code_of([&] { database.load({Row{std::int64_t{1}}}, 1); }), "RequestCanceled");
}

TEST(SelectSqlValue, BindsJsonValuesAsSqliteValues) {
    EXPECT_EQ(sql_value(Cell(true)), SqlValue(std::int64_t{1}));
    EXPECT_EQ(sql_value(Cell(std::uint64_t{9'223'372'036'854'775'807ULL})),
              SqlValue(std::int64_t{9'223'372'036'854'775'807LL}));
    // This is 2 to the 63rd, the first value past the signed range. As a power of two it is exact
    // in a double, so comparing for equality is sound.
    EXPECT_EQ(sql_value(Cell(std::uint64_t{9'223'372'036'854'775'808ULL})),
              SqlValue(9'223'372'036'854'775'808.0));
    EXPECT_EQ(sql_value(Cell(std::string("t"))), SqlValue(std::string_view("t")));
    EXPECT_EQ(sql_value(Cell()), SqlValue());
    EXPECT_EQ(code_of([] { sql_value(Cell(Nested{})); }), "InvalidDataType");
}

}  // namespace
}  // namespace quoravin::services::s3::select
