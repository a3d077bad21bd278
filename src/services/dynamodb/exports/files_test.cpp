/*
 * Checks the export objects by exact bytes: names and digests against fixed strings, the gzip
 * stream against one-shot compression and a round trip, and both manifests against their full text
 * or parsed fields. The helpers build small records and instants from plain values, and gunzip
 * turns a data file back into its lines. Each test builds its own folder or stream, so none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "models/dynamodb/value.hpp"
#include "models/error.hpp"
#include "services/dynamodb/exports/files.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/gzip.hpp"

namespace quoravin::services::dynamodb::exports::files_test {
namespace {

using namespace files;

// Inflates in one call into a fixed 1 MiB buffer. A longer text would not reach Z_STREAM_END and
// would fail the expectation, so the buffer must grow with any larger test input.
std::string gunzip(std::string_view bytes) {
    z_stream stream{};
    // The added 16 makes zlib accept only a gzip wrapper, so a bare zlib stream would fail here.
    inflateInit2(&stream, 16 + MAX_WBITS);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes really produced, so that comparisons see no padding.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    // Z_STREAM_END also means that the checksum and length in the gzip trailer matched the text.
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

// A full-export record whose item has one string attribute, "pk".
lines::ExportRecord full(const std::string& pk) {
    return {lines::FullRecord{std::make_shared<const Item>(Item{{"pk", S{pk}}})}};
}

models::date_time::Instant at_millis(std::int64_t millis) {
    return models::date_time::Instant{std::chrono::milliseconds{millis}};
}

// With all bits set, 25 groups are 31, or '7', while the last holds three ones and two padding
// zeros: 11100 is 28, or '4'. The upper-case case without hyphens shows that letter case and
// separators do not alter the name.
TEST(ExportFiles, DataNameIsBase32OfTheUuidBits) {
    const struct {
        std::string uuid, name;
    } cases[] = {
        {"00000000-0000-0000-0000-000000000000", std::string(26, 'a')},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", std::string(25, '7') + "4"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", std::string(25, '7') + "4"},
        // The first digit's top bit is the first group's top bit.
        {"80000000-0000-0000-0000-000000000000", "q" + std::string(25, 'a')},
        // The last digit's lowest bit lands third from the end of the last group.
        {"00000000-0000-0000-0000-000000000001", std::string(25, 'a') + "e"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_name(c.uuid), c.name) << c.uuid;
    // Dropping the hyphens leaves no digit at all, while the next text has one digit too many.
    EXPECT_THROW(data_name("----"), AwsError);
    EXPECT_THROW(data_name(std::string(33, '1')), AwsError);
}

// The first two expectations are one digest in its two encodings.
TEST(ExportFiles, Md5FormsOfKnownBodies) {
    EXPECT_EQ(md5_base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(ExportFiles, StreamedGzipEqualsOneShotCompression) {
    std::string text;
    GzipLines gzip;
    // Each line is at most 34 bytes, so the whole text stays under 680,000 bytes and fits the
    // buffer in gunzip.
    for (int index = 0; index < 20000; ++index) {
        std::string line = "{\"Item\":{\"pk\":{\"S\":\"" + std::to_string(index * 7919) + "\"}}}\n";
        text += line;
        gzip.add(line);
    }
    const std::string streamed = gzip.finish();
    // Holds only while both sides use the same deflate settings; the 6 is the level GzipLines
    // starts with.
    EXPECT_EQ(streamed, test_support::gzip(text, 6));
    EXPECT_EQ(gunzip(streamed), text);
    // No file name and no modification time in the header.
    EXPECT_EQ(static_cast<unsigned char>(streamed[3]), 0u);
    EXPECT_EQ(streamed.substr(4, 4), std::string(4, '\0'));
}

// A missing and an empty prefix give the same folder, and a prefix that ends in a slash keeps it,
// so the doubled slash is expected.
TEST(ExportFiles, FolderKeys) {
    const struct {
        std::optional<std::string> prefix;
        std::string folder;
    } cases[] = {
        {std::nullopt, "AWSDynamoDB/01-x"},
        {"", "AWSDynamoDB/01-x"},
        {"p", "p/AWSDynamoDB/01-x"},
        {"p/", "p//AWSDynamoDB/01-x"},
    };
    for (const auto& c : cases) {
        const ExportFolder folder(c.prefix, "01-x");
        EXPECT_EQ(folder.prefix(), c.folder);
        EXPECT_EQ(folder.key("_started"), c.folder + "/_started");
    }
}

TEST(ExportFiles, DataFileAndFileManifest) {
    const ExportFolder folder(std::string("p"), "01-x");
    EXPECT_TRUE(folder.data({}, ExportFormat::DYNAMODB_JSON, "n").empty());
    // An export without data files still gets a manifest pair: an empty body and the digest of
    // that empty body.
    const auto empty = folder.files_manifest({});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0], (ExportObject{"p/AWSDynamoDB/01-x/manifest-files.json", ""}));
    EXPECT_EQ(empty[1], (ExportObject{"p/AWSDynamoDB/01-x/manifest-files.md5", "1B2M2Y8AsgTpgAmY7PhCfg=="}));

    for (const auto format : {ExportFormat::DYNAMODB_JSON, ExportFormat::ION}) {
        const auto files = folder.data({full("a"), full("b")}, format, "name");
        ASSERT_EQ(files.size(), 1u);
        const std::string extension = format == ExportFormat::ION ? "ion" : "json";
        EXPECT_EQ(files[0].key, "p/AWSDynamoDB/01-x/data/name." + extension + ".gz");
        EXPECT_EQ(files[0].item_count, 2u);
        const std::string text = gunzip(files[0].body);
        // Every Ion line carries its own version marker, so each line can be read alone.
        if (format == ExportFormat::ION) {
            EXPECT_EQ(text, "$ion_1_0 {Item:{\"pk\":\"a\"}}\n$ion_1_0 {Item:{\"pk\":\"b\"}}\n");
        } else {
            EXPECT_EQ(text, "{\"Item\":{\"pk\":{\"S\":\"a\"}}}\n{\"Item\":{\"pk\":{\"S\":\"b\"}}}\n");
        }
        const auto manifest = folder.files_manifest(files);
        // Built as a JSON object so that its keys are sorted just as in file_entry, whatever order
        // they are written in here.
        const std::string expected_line = nlohmann::json{{"dataFileS3Key", files[0].key},
                                                         {"etag", md5_hex(files[0].body)},
                                                         {"itemCount", 2},
                                                         {"md5", md5_base64(files[0].body)}}
                                              .dump() +
                                          "\n";
        EXPECT_EQ(manifest[0].body, expected_line);
        // The digest covers the closing newline too, since that is part of the body.
        EXPECT_EQ(manifest[1].body, md5_base64(expected_line));
    }
}

TEST(ExportFiles, SummaryManifestOfFullAndIncrementalExports) {
    const ExportFolder folder(std::nullopt, "01-x");
    ExportDescription description;
    description.export_arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/export/01-x";
    description.table_arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t";
    description.table_id = "id";
    // The 250 ms part must survive as ".250Z" in startTime; the export time and the end below are
    // whole seconds and must still show ".000Z".
    description.start_time = at_millis(1'700'000'000'250);
    description.destination.s3_bucket = "exp";
    description.scope = FullScope{at_millis(1'700'000'000'000)};

    auto objects = folder.summary_manifest(description, at_millis(1'700'000'001'000), 2, 40);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].key, "AWSDynamoDB/01-x/manifest-summary.json");
    EXPECT_EQ(objects[1].key, "AWSDynamoDB/01-x/manifest-summary.md5");
    EXPECT_EQ(objects[1].body, md5_base64(objects[0].body));
    // Compares the whole text, which pins the sorted key order, the nulls for absent settings and
    // the lack of a trailing newline. The output format was not set, so this also pins its
    // default.
    EXPECT_EQ(objects[0].body,
              "{\"billedSizeBytes\":40,\"endTime\":\"2023-11-14T22:13:21.000Z\","
              "\"exportArn\":\"arn:aws:dynamodb:us-east-1:000000000000:table/t/export/01-x\","
              "\"exportTime\":\"2023-11-14T22:13:20.000Z\",\"exportType\":\"FULL_EXPORT\",\"itemCount\":2,"
              "\"manifestFilesS3Key\":\"AWSDynamoDB/01-x/manifest-files.json\",\"outputFormat\":\"DYNAMODB_JSON\","
              "\"s3Bucket\":\"exp\",\"s3Prefix\":null,\"s3SseAlgorithm\":null,\"s3SseKmsKeyId\":null,"
              "\"startTime\":\"2023-11-14T22:13:20.250Z\","
              "\"tableArn\":\"arn:aws:dynamodb:us-east-1:000000000000:table/t\",\"tableId\":\"id\","
              "\"version\":\"2020-06-30\"}");

    // Reuses the description with another scope. The start lies 1000 seconds before the end, which
    // is 16 minutes 40 seconds: 21:56:40 against 22:13:20.
    description.scope =
        IncrementalScope{at_millis(1'699'999'000'000), at_millis(1'700'000'000'000), ExportViewType::NEW_IMAGE};
    description.export_format = ExportFormat::ION;
    const auto summary = nlohmann::json::parse(folder.summary_manifest(description, at_millis(0), 0, 0)[0].body);
    // The summary is built afresh on each call, so nothing of the full scope may remain.
    EXPECT_FALSE(summary.contains("exportTime"));
    EXPECT_EQ(summary["exportFromTime"], "2023-11-14T21:56:40.000Z");
    EXPECT_EQ(summary["exportToTime"], "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(summary["exportType"], "INCREMENTAL_EXPORT");
    EXPECT_EQ(summary["outputView"], "NEW_IMAGE");
    EXPECT_EQ(summary["outputFormat"], "ION");
    EXPECT_EQ(summary["version"], "2023-08-01");
    EXPECT_EQ(summary["endTime"], "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::exports::files_test
