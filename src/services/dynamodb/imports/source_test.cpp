/*
 * Drives read and object_records with small hand-written objects and compares record validity,
 * counts and errors. The request helper builds the import settings the tests share, and MapReader
 * supplies the objects. Bad content has to show up as invalid records, while a missing bucket or a
 * passed limit has to surface as an AwsError.
 */
#include <gtest/gtest.h>

#include <map>

#include "models/error.hpp"
#include "services/dynamodb/imports/import_test_support.hpp"
#include "services/dynamodb/imports/source.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/gzip.hpp"

namespace quoravin::services::dynamodb::imports::source_test {
namespace {

using MapReader = import_test::BucketObjects;


ImportRequest request(ImportFormat format, std::optional<InputCompressionType> compression = std::nullopt) {
    ImportRequest out;
    out.input_format = format;
    out.input_compression_type = compression;
    out.s3_bucket_source.s3_bucket = "imp";
    out.s3_bucket_source.s3_key_prefix = "in/";
    // The CSV tests lean on these types: a value such as x in column n is not an N and spoils its
    // row.
    out.table_creation_parameters.attribute_definitions = {{"pk", ScalarType::S}, {"n", ScalarType::N}};
    return out;
}

TEST(ImportSource, CsvObjectsUnderThePrefixInKeyOrder) {
    MapReader reader;
    reader.objects = {{"in/b.csv", "pk,n\nc,3\n"}, {"in/a.csv", "pk,n\na,1\nb,x\n"}, {"other/z.csv", "pk\nz\n"}};
    const auto read = source::read(reader, request(ImportFormat::CSV));
    EXPECT_EQ(read.processed_item_count, 3u);
    // Of the rows a, b and c, b carries x as its number; the row counts as processed and as
    // invalid but yields no item.
    EXPECT_EQ(read.invalid_records, 1u);
    EXPECT_EQ(read.processed_size_bytes, reader.objects["in/a.csv"].size() + reader.objects["in/b.csv"].size());
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].at("pk"), (models::dynamodb::AttributeValue{models::dynamodb::value::S{"a"}}));
    EXPECT_EQ(read.items[1].at("pk"), (models::dynamodb::AttributeValue{models::dynamodb::value::S{"c"}}));
}

TEST(ImportSource, ObjectRecords) {
    // Five lines: an item ended by CRLF, one of spaces, an empty one, an empty Item and a bad one.
    // The two blank lines give no record, hence true, true, false.
    const std::string lines = "{\"Item\":{\"pk\":{\"S\":\"a\"}}}\r\n  \n\n{\"Item\":{}}\nbad\n";
    const auto json = request(ImportFormat::DYNAMODB_JSON);
    const auto gzip = request(ImportFormat::DYNAMODB_JSON, InputCompressionType::GZIP);
    const struct {
        std::string bytes;
        const ImportRequest* request;
        std::vector<bool> valid;
    } cases[] = {
        {lines, &json, {true, true, false}},
        {test_support::gzip(lines, 6), &gzip, {true, true, false}},
        {lines, &gzip, {false}},                                       // not gzip
        {test_support::gzip(lines) + test_support::gzip(lines), &gzip, {false}},  // a second member
        {"{\"Item\":{\"pk\":{\"S\":\"\xff\"}}}", &json, {false}},      // not UTF-8
        {"", &json, {}},
        // Lines of Unicode white space only are skipped; a control character is a bad line.
        {"\xc2\xa0 \xe3\x80\x80\n \t{\"Item\":{}}\n\x01\n", &json, {true, false}},
    };
    source::Limits limits;
    limits.max_inflated_bytes = 4096;
    for (const auto& c : cases) {
        // Comparing the validity flags as a list checks the number of records and their order at
        // once.
        std::vector<bool> valid;
        for (const auto& record : source::object_records(c.bytes, *c.request, limits)) valid.push_back(record.has_value());
        EXPECT_EQ(valid, c.valid) << c.bytes.substr(0, 40);
    }
    // An object that inflates past the bound fails the read rather than counting as one record.
    try {
        // 5000 spaces exceed the 4096 bound; within it, the same text would be one blank line and
        // give no records.
        source::object_records(test_support::gzip(std::string(5000, ' ')), gzip, limits);
        ADD_FAILURE() << "inflated past the bound";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "LimitExceededException");
    }
}

TEST(ImportSource, FailuresOfTheRead) {
    MapReader reader;
    reader.objects = {{"in/a", "pk,n\na,1\n"}, {"in/b", "pk,n\nb,2\n"}};
    // The reader's own error has to pass through read unchanged.
    auto missing = request(ImportFormat::CSV);
    missing.s3_bucket_source.s3_bucket = "nope";
    try {
        source::read(reader, missing);
        ADD_FAILURE() << "read";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "NoSuchBucket");
    }
    source::Limits limits;
    // in/a takes 9 bytes, so the limit is 10: the first object fits, and the second brings the
    // total to 18, which throws.
    limits.max_stored_bytes = reader.objects["in/a"].size() + 1;
    try {
        source::read(reader, request(ImportFormat::CSV), limits);
        ADD_FAILURE() << "read";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "LimitExceededException");
        EXPECT_EQ(error.message, "Local import limit of 1 GiB exceeded");
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::imports::source_test
