/*
 * Checks the import readers one by one, each on text built in the test: CSV splitting and typing,
 * JSON lines, and bounded gzip inflation. Most checks run from tables of inputs and expected
 * results. Unreadable data is expected as an empty result, whereas output past the gzip limit is
 * expected as an exception, and the two are tested apart.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/dynamodb/imports/csv.hpp"
#include "services/dynamodb/imports/gzip_reader.hpp"
#include "services/dynamodb/imports/json_lines.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/gzip.hpp"

namespace quoravin::services::dynamodb::imports::readers_test {
namespace {

using models::dynamodb::imports::CsvOptions;
namespace value = models::dynamodb::value;

using Rows = std::vector<std::vector<std::string>>;

// The odd cases fix how quotes behave: "" followed by x is an empty quoted part continued by plain
// text, a quote after a has begun is literal, and a lone "" is an empty line and gives no row. In
// the last case the quote is itself the delimiter and separates because the field before it is not
// empty.
TEST(ImportCsv, Rows) {
    const struct {
        std::string text;
        char delimiter;
        Rows rows;
    } cases[] = {
        {"a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\nc,d\r\n", ',', {{"a", "b"}, {"c", "d"}}},
        {"\"x,y\",\"l1\nl2\"\n", ',', {{"x,y", "l1\nl2"}}},
        {"\"say \"\"hi\"\"\",z", ',', {{"say \"hi\"", "z"}}},
        {"\"\"x,1", ',', {{"x", "1"}}},
        {"\"a\"b,c", ',', {{"ab", "c"}}},
        {"a\"b,c", ',', {{"a\"b", "c"}}},
        {"a\n\n\r\nb\n", ',', {{"a"}, {"b"}}},
        {"a,,\n", ',', {{"a", "", ""}}},
        {"a\tb", '\t', {{"a", "b"}}},
        {"\"\"", ',', {}},
        {"", ',', {}},
        {"a\"b", '"', {{"a", "b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(csv::rows(c.text, c.delimiter), c.rows) << c.text;
}

TEST(ImportCsv, RecordsTypedByDefinitions) {
    const csv::Definitions definitions{{"pk", ScalarType::S}, {"n", ScalarType::N}, {"b", ScalarType::B}};
    // Five data rows must give five records, the invalid ones included, so a record's index still
    // tells which row it came from.
    const auto records = csv::records("pk,n,b,other\na,1,AQ==,x\nb,x,,\nc,2,AQ=,\nd,3\ne,,,\n", std::nullopt, definitions);
    ASSERT_EQ(records.size(), 5u);
    ASSERT_TRUE(records[0]);
    // The column "other" has no definition and so is read as a string, while AQ== is decoded to
    // the single byte 1.
    EXPECT_EQ(*records[0], (Item{{"pk", value::S{"a"}},
                                 {"n", value::N{std::get<models::dynamodb::Number>(models::dynamodb::Number::parse("1"))}},
                                 {"b", value::B{"\x01"}},
                                 {"other", value::S{"x"}}}));
    EXPECT_FALSE(records[1]);  // "x" is no number
    EXPECT_FALSE(records[2]);  // not canonical base64
    EXPECT_FALSE(records[3]);  // two fields under four names
    ASSERT_TRUE(records[4]);   // empty cells are left out
    EXPECT_EQ(*records[4], (Item{{"pk", value::S{"e"}}}));

    CsvOptions options;
    options.delimiter = ';';
    // With the names supplied, the first line is data: two lines give two records, where a header
    // row would leave one.
    options.header_list = std::vector<std::string>{"pk", "n"};
    const auto listed = csv::records("a;1\nb;2", options, definitions);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0] && listed[1]);
    EXPECT_TRUE(csv::records("", std::nullopt, definitions).empty());
    // A header with no rows below it is valid input with nothing in it, like the empty text above.
    EXPECT_TRUE(csv::records("pk,n\n", std::nullopt, definitions).empty());
}

// Builds from the inside out, wrapping the scalar once per level; a kind other than "L" gives
// maps. nested(1, "L") is {"Item":{"a":{"L":[{"S":"x"}]}}}.
std::string nested(int levels, const std::string& kind) {
    std::string inner = R"({"S":"x"})";
    for (int level = 0; level < levels; ++level)
        inner = kind == "L" ? R"({"L":[)" + inner + "]}" : R"({"M":{"k":)" + inner + "}}";
    return R"({"Item":{"a":)" + inner + "}}";
}

// The nesting cases sit on both sides of the bound, 32 levels accepted and 33 refused, for lists
// and maps alike. The row of 100000 brackets is balanced, and must be refused without exhausting
// the stack.
TEST(ImportJsonLines, Records) {
    const struct {
        std::string line;
        bool valid;
    } cases[] = {
        {R"({"Item":{"pk":{"S":"a"},"n":{"N":"1.5"},"b":{"B":"AQ=="},"t":{"BOOL":false},"z":{"NULL":true}}})", true},
        {R"({"Item":{"s":{"SS":["a","b"]},"ns":{"NS":["1","2"]},"bs":{"BS":["AQ=="]},"l":{"L":[]},"m":{"M":{}}}})", true},
        {R"({"Item":{}})", true},
        {R"({"Item":{"pk":{"S":"a"}},"Other":1})", false},
        {R"({"Items":{"pk":{"S":"a"}}})", false},
        {R"({"Item":[]})", false},
        {R"({"Item":{"n":{"N":1}}})", false},
        {R"({"Item":{"n":{"N":"x"}}})", false},
        {R"({"Item":{"z":{"NULL":false}}})", false},
        {R"({"Item":{"s":{"SS":["a","a"]}}})", false},
        {R"({"Item":{"s":{"NS":["1","1.0"]}}})", false},
        {R"({"Item":{"s":{"BS":["AQ==","AQ=="]}}})", false},
        {R"({"Item":{"s":{"SS":[]}}})", false},
        {R"({"Item":{"b":{"B":"AQ="}}})", false},
        {R"({"Item":{"x":{"S":"a","N":"1"}}})", false},
        {R"({"Item":{"x":{"Q":"a"}}})", false},
        {"not json", false},
        {nested(32, "L"), true},
        {nested(33, "L"), false},
        {nested(32, "M"), true},
        {nested(33, "M"), false},
        {std::string(100000, '[') + std::string(100000, ']'), false},
    };
    // The line is cut to 80 characters in the message, as the bracket case alone is 200000 long.
    for (const auto& c : cases) EXPECT_EQ(json_lines::record(c.line).has_value(), c.valid) << c.line.substr(0, 80);
    const auto item = json_lines::record(R"({"Item":{"ns":{"NS":["2","10"]}}})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->at("ns").tag(), "NS");
}

// The stream with the last four bytes of its trailer (the inflated size it announces) replaced.
std::string announcing(std::string stream, std::uint32_t size) {
    // Lowest byte first, the order in which the reader takes the size. 200000 is 0x30D40 and is
    // written as 40 0D 03 00. The compressed data and its checksum stay as they were.
    for (std::size_t n = 0; n < 4; ++n) stream[stream.size() - 4 + n] = static_cast<char>(size >> (8 * n));
    return stream;
}

TEST(ImportGzip, OneBoundedStream) {
    const std::string text(100000, 'a');
    const std::string one = test_support::gzip(text, 6);
    EXPECT_EQ(gzip_reader::inflate(one), text);
    // A limit equal to the inflated size is still within bounds.
    EXPECT_EQ(gzip_reader::inflate(one, text.size()), text);
    // Two valid streams in a row are refused as a whole; the first one's text is not returned.
    EXPECT_FALSE(gzip_reader::inflate(one + one));
    EXPECT_FALSE(gzip_reader::inflate(one + "x"));
    // Cut inside the trailer: all the text can be inflated, but zlib does not report the end of
    // the stream.
    EXPECT_FALSE(gzip_reader::inflate(one.substr(0, one.size() - 4)));
    EXPECT_FALSE(gzip_reader::inflate("plain text"));
    EXPECT_FALSE(gzip_reader::inflate(""));
    // An empty text is a valid result and differs from the empty optional expected for no input at
    // all.
    EXPECT_EQ(gzip_reader::inflate(test_support::gzip("")), "");
    // A trailer that announces another size than the stream inflates to is not a whole stream.
    EXPECT_FALSE(gzip_reader::inflate(announcing(one, 10)));
    EXPECT_FALSE(gzip_reader::inflate(announcing(one, 200000)));
}

// Each case exceeds its limit by another route. A stream announcing 100000 bytes under a smaller
// limit gets no output buffer and is just counted; one announcing 10 fills those and is counted
// from there on. The amount is given in MiB when the limit is a whole number of them, so 65536 is
// printed in bytes.
TEST(ImportGzip, InflatingPastTheLimitFails) {
    const std::string text(100000, 'a');
    const std::string one = test_support::gzip(text, 6);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t limit;
        const char* message;
    } cases[] = {
        {"one byte past", one, text.size() - 1,
         "Local import limit of 99999 bytes of decompressed data per object exceeded"},
        // The announced room is not trusted: more output than it is still counted.
        {"announcing less", announcing(one, 10), 4096,
         "Local import limit of 4096 bytes of decompressed data per object exceeded"},
        {"announcing more than the limit", one, 1 << 16,
         "Local import limit of 65536 bytes of decompressed data per object exceeded"},
        {"a limit of whole MiB", test_support::gzip(std::string((2 << 20) + 1, ' ')), 2 << 20,
         "Local import limit of 2 MiB of decompressed data per object exceeded"},
    };
    for (const auto& c : cases) {
        try {
            gzip_reader::inflate(c.bytes, c.limit);
            // Reached also when inflate returns nothing, so a quiet refusal does not count as the
            // expected error. Unlike FAIL, it lets the remaining cases run.
            ADD_FAILURE() << c.name << ": inflated";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "LimitExceededException") << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::imports::readers_test
