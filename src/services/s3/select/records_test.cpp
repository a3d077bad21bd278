/*
 * Checks the exact text of reals, JSON records and CSV records, and the size limit of a writer.
 * Rows are built by hand, so no query runs, and each expectation is the full output including
 * delimiters.
 */
#include "services/s3/select/records.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "models/error.hpp"

namespace quoravin::services::s3::select {
namespace {

TEST(SelectRealText, WritesTheShortestRoundTripWithAPointOrAnExponent) {
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {2.0, "2.0"},           {0.5, "0.5"},          {1e300, "1e300"},
        {-2.5, "-2.5"},         {0.1, "0.1"},          {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},   {1e-6, "1e-6"},        {1.25e-7, "1.25e-7"},
        {1e15, "1000000000000000.0"},                  {1e16, "1e16"},
        {123456.789, "123456.789"},                    {0.0, "0.0"},
        {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
        {-0.0, "-0.0"},         {100.0, "100.0"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(real_text(value), text) << value;
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        // Zero compares equal to negative zero, so only the text comparison above checks the sign.
        EXPECT_EQ(back, value) << text;
    }
}

TEST(SelectRecordWriter, WritesJsonMembersInByteOrderTheLaterRepeatWinning) {
    RecordWriter writer(std::vector<std::string>{"b", "a", "b", "t"}, "\n");
    // The 1 in the first "b" column never appears: the repeated name takes its value from the
    // third column, which is null here.
    writer.append(Row{std::int64_t{1}, 2.0, std::monostate{}, std::string("q\"\n\x01")});
    writer.append(Row{std::string("é"), std::numeric_limits<double>::quiet_NaN(), std::int64_t{-3},
                      std::monostate{}});
    EXPECT_EQ(writer.output(),
              "{\"a\":2.0,\"b\":null,\"t\":\"q\\\"\\n\\u0001\"}\n"
              "{\"a\":null,\"b\":-3,\"t\":null}\n");
}

TEST(SelectRecordWriter, QuotesCsvCellsOnlyWhereNeeded) {
    RecordWriter needed(CsvOutput{}, "\r\n");
    // Only the first three cells need quotes. The final null is an empty cell, hence the comma
    // right before the delimiter.
    needed.append(Row{std::string("a,b"), std::string("line\nfeed"), std::string("say \"hi\""),
                      std::string("plain"), std::int64_t{7}, 0.5, std::monostate{}});
    EXPECT_EQ(needed.output(),
              "\"a,b\",\"line\nfeed\",\"say \"\"hi\"\"\",plain,7,0.5,\r\n");

    CsvOutput always;
    always.always_quote = true;
    always.field = U'|';
    always.quote = U'\'';
    RecordWriter quoted(always, "\n");
    quoted.append(Row{std::string("it's"), std::int64_t{7}});
    EXPECT_EQ(quoted.output(), "'it''s'|'7'\n");
}

TEST(SelectRecordWriter, RefusesOutputPast16MiB) {
    RecordWriter writer(CsvOutput{}, "\n");
    // With its newline each record is exactly 1 MiB, so sixteen of them fill the limit to the
    // byte.
    const Row row{std::string(1024 * 1024 - 1, 'x')};
    for (int i = 0; i < 16; ++i) writer.append(row);
    EXPECT_EQ(writer.output().size(), max_output_bytes);
    try {
        // The empty cell adds nothing itself; its delimiter alone goes one byte past the limit.
        writer.append(Row{std::string()});
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "OverMaxRecordSize");
    }
}

}  // namespace
}  // namespace quoravin::services::s3::select
