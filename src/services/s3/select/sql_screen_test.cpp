/*
 * Checks the Select rewrite through tables of expressions paired with an expected query or refusal
 * code. A helper reduces a call to one string, empty for an admitted expression and the code for a
 * refused one, so both outcomes compare alike. The cases then cover the rewritten text, the choice
 * of code, the length bound, and quoted names that pass this stage.
 */
#include "services/s3/select/sql_screen.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::s3::select {
namespace {

// The status and message are checked here, so a refused case needs to give just its code. EXPECT
// does not stop the function, so the code is still returned after a mismatch; other exception
// types escape to the test.
std::string screened_code(std::string_view expression) {
    try {
        query_sql(expression);
    } catch (const AwsError& error) {
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "Select request could not be processed");
        return error.code;
    }
    return "";
}

// The spaces are part of the expectation. `input` is followed by one space and then the alias, if
// any, so without an alias that space stays: `s3object LIMIT 5` becomes `input  LIMIT 5` with two.
// A line break right after the table name becomes a space, while `where` keeps its case.
TEST(SelectQuerySql, RewritesAdmittedExpressions) {
    const struct {
        std::string expression;
        std::string query;
    } cases[] = {
        {"SELECT * FROM S3Object", "SELECT * FROM input "},
        {"select s._1, s._3 from s3object s where s._2 = 'a;b'",
         "SELECT s._1, s._3 FROM input s where s._2 = 'a;b'"},
        {"SELECT count(*) FROM s3object LIMIT 5", "SELECT count(*) FROM input  LIMIT 5"},
        {"SELECT * FROM s3object AS t WHERE t.a > 1", "SELECT * FROM input t WHERE t.a > 1"},
        {"SELECT * FROM s3object WHERE a IN (1, 2)", "SELECT * FROM input  WHERE a IN (1, 2)"},
        {"\n\n  SELECT * FROM s3object", "SELECT * FROM input "},
        {"SELECT * FROM s3object   ", "SELECT * FROM input    "},
        {"SELECT * FROM s3object\nWHERE _1 = 'x'", "SELECT * FROM input  WHERE _1 = 'x'"},
        {"SELECT * FROM s3object WHERE _1 = 'it''s -- not; a comment'",
         "SELECT * FROM input  WHERE _1 = 'it''s -- not; a comment'"},
        {"SELECT a FROM s3object ORDER  BY a", "SELECT a FROM input  ORDER  BY a"},
    };
    for (const auto& [expression, query] : cases) {
        EXPECT_EQ(screened_code(expression), "") << expression;
        // Without this guard a refused case would throw out of the loop and the later cases would
        // not run.
        if (screened_code(expression).empty()) {
            EXPECT_EQ(query_sql(expression), query) << expression;
        }
    }
}

// Several rows are near twins of admitted ones: `count(*)` passes but `lower(a)` does not, and a
// line break is admitted after `s3object` but not after an alias.
TEST(SelectQuerySql, RefusesWithTheCodeOfTheFirstFailingRule) {
    const struct {
        std::string expression;
        std::string code;
    } cases[] = {
        {"SELECT * FROM s3object; DROP TABLE input", "ParseUnexpectedToken"},
        {"SELECT * FROM s3object -- note", "ParseUnexpectedToken"},
        {"SELECT * FROM s3object /* note */", "ParseUnexpectedToken"},
        {"SELECT lower(a) FROM s3object", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object WHERE (a = 1)", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object a JOIN s3object b", "UnsupportedSqlOperation"},
        {"SELECT * FROM (SELECT * FROM s3object)", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object[*].items", "UnsupportedSqlOperation"},
        {"DELETE FROM s3object", "UnsupportedSqlOperation"},
        {"SELECT * FROM t", "ParseUnexpectedToken"},
        {"SELECT a,\nb FROM s3object", "ParseUnexpectedToken"},
        {"SELECT * FROM s3object\n", "ParseUnexpectedToken"},
        {"SELECT * FROM s3object s\nWHERE s._1 = 'x'", "ParseUnexpectedToken"},
        {"SELECT Recursive FROM s3object", "UnsupportedSqlOperation"},
        {"SELECT count(*) OVER () FROM s3object", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object WHERE _1 = 'a' UNION SELECT 1", "UnsupportedSqlOperation"},
        {"SELECT fts3_tokenizer('x') FROM s3object", "UnsupportedSqlOperation"},
        {"SELECT zeroblob (1) FROM s3object", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object x y", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object s WHEREVER x", "UnsupportedSqlOperation"},
        {"SELECT * FROM s3object s WHERE\u00e9 x", "UnsupportedSqlOperation"},
        {"", "UnsupportedSqlOperation"},
    };
    for (const auto& [expression, code] : cases) {
        EXPECT_EQ(screened_code(expression), code) << expression;
    }
}

TEST(SelectQuerySql, BoundsTheExpressionBeforeAnyOtherRule) {
    std::string expression = "SELECT * FROM s3object WHERE _1 = '";
    // The prefix is 35 bytes and the closing quote one, so 262,108 fill bytes bring the total to
    // exactly 262,144.
    expression.append(max_expression_bytes - expression.size() - 1, 'x');
    expression.push_back('\'');
    ASSERT_EQ(expression.size(), max_expression_bytes);
    EXPECT_EQ(screened_code(expression), "");
    // The added `;` would by itself give "ParseUnexpectedToken", so this code shows that length is
    // judged first.
    EXPECT_EQ(screened_code(expression + ";"), "ExpressionTooLong");
}

// Words the lexical rules let through and only the connection's authorizer refuses.
TEST(SelectQuerySql, LetsQuotedNamesThroughToTheAuthorizer) {
    EXPECT_EQ(screened_code("SELECT \"lower\"(name) FROM s3object"), "");
    EXPECT_EQ(screened_code("SELECT [hex](name) FROM s3object"), "");
    EXPECT_EQ(screened_code("SELECT \"'\", (SELECT group_concat(name) FROM pragma_function_list), "
                      "\"'\" FROM s3object"),
              "");
}

}  // namespace
}  // namespace quoravin::services::s3::select
