/*
 * Tests the engine through `execute_bytes`, from request document and object bytes to reply, with
 * no storage behind it. `document` builds the XML, `run` executes it and folds the reply or the
 * thrown `AwsError` into an `Outcome`, and `joined_records` unpacks the event-stream frames so
 * that tests compare plain text. Two table-driven tests cover results and refusals; the others
 * cover the size limit, cancellation and the limit on concurrent executions.
 */
#include "services/s3/select/select.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "models/error.hpp"

namespace quoravin::services::s3::select {
namespace {

using namespace std::chrono_literals;

// The parts are pasted in unescaped, so an expression must already carry its XML references.
// `extra` goes after the two serializations at the top level, where ScanRange belongs.
std::string document(std::string_view expression, std::string_view input,
                     std::string_view output = "<CSV/>", std::string_view extra = "") {
    return "<SelectObjectContentRequest xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
           "<Expression>" + std::string(expression) + "</Expression>"
           "<ExpressionType>SQL</ExpressionType>"
           "<InputSerialization>" + std::string(input) + "</InputSerialization>"
           "<OutputSerialization>" + std::string(output) + "</OutputSerialization>" +
           std::string(extra) + "</SelectObjectContentRequest>";
}

// The Records payloads of a reply body, joined, or the refusal's code.
struct Outcome {
    std::string records;
    std::string code;
    std::uint16_t status = 200;
    std::string message;
};

// A frame is 4 bytes of total length, 4 of header length, 4 of prelude checksum, the headers, the
// payload and 4 of message checksum, which makes 16 bytes besides headers and payload. With total
// 100 and headers 60, the payload starts at 72 and has 24 bytes. The checksums are not compared.
std::string joined_records(std::string_view body) {
    std::string out;
    while (body.size() >= 16) {
        auto be32 = [&](std::size_t at) {
            // Each byte is made unsigned first, as a plain `char` of 0xff may be negative and
            // would set the upper bits.
            return (std::uint32_t(std::uint8_t(body[at])) << 24) |
                   (std::uint32_t(std::uint8_t(body[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(body[at + 2])) << 8) | std::uint8_t(body[at + 3]);
        };
        const auto total = be32(0);
        const auto headers = be32(4);
        const auto block = body.substr(12, headers);
        // The event type is in the headers, so frames of other types are passed over.
        if (block.find("Records") != std::string_view::npos) {
            out += body.substr(12 + headers, total - headers - 16);
        }
        body.remove_prefix(total);
    }
    return out;
}

Outcome run(const Engine& engine, const std::string& body, std::string_view object,
            std::shared_ptr<const ParquetDecoder> decoder = nullptr, bool cancel = false) {
    Cancellation cancelled{cancel};
    // Only an `AwsError` becomes an Outcome; another exception leaves `run` and fails the test.
    try {
        const auto reply = engine.execute_bytes(body, object, cancelled, decoder);
        EXPECT_EQ(reply.content_type, "application/vnd.amazon.eventstream");
        return {joined_records(reply.body.view()), "", reply.status, ""};
    } catch (const AwsError& error) {
        return {"", error.code, error.status, error.message};
    }
}

Outcome run(const std::string& body, std::string_view object) { return run(Engine(), body, object); }

constexpr std::string_view use_header = "<CSV><FileHeaderInfo>USE</FileHeaderInfo></CSV>";
constexpr std::string_view lines = "<JSON><Type>LINES</Type></JSON>";

// CSV cells compare as text, and SQLite ranks text above every number, so `_1 > 5` returns both 3
// and 7 unless the column is cast. Numbers from JSON stay numbers, so there only 7 passes.
TEST(SelectEngine, AnswersCsvAndJsonInputs) {
    // A short CSV row reads as null in its missing columns, so `_3` of the row `d` prints an empty
    // record. JSON output orders keys by name, while CSV output keeps the order of the SELECT
    // list, hence `2.5,1` for b and a. The carriage return is written as a character reference
    // because XML parsing turns a literal one into a line feed. JSON true prints as 1, since
    // SQLite has no boolean type.
    const struct {
        std::string body;
        std::string object;
        std::string records;
    } cases[] = {
        {document("SELECT name FROM s3object WHERE CAST(age AS INTEGER) &gt; 30", use_header),
         "name,age\nann,31\nbob,25\n", "ann\n"},
        {document("SELECT _3 FROM s3object", "<CSV/>"), "a,b,c\nd\n", "c\n\n"},
        {document("SELECT * FROM s3object", use_header), "a,b\n", ""},
        {document("SELECT * FROM s3object", "<CSV/>"), "", ""},
        {document("SELECT * FROM s3object WHERE _1 &gt; 5", "<CSV/>"), "3\n7\n", "3\n7\n"},
        {document("SELECT * FROM s3object", "<JSON><Type>DOCUMENT</Type></JSON>", "<JSON/>"),
         R"([{"b":1,"a":2},{"c":3}])", "{\"a\":2,\"b\":1,\"c\":null}\n{\"a\":null,\"b\":null,\"c\":3}\n"},
        {document("SELECT b, a FROM s3object", lines, "<JSON/>"), "{\"a\":1,\"b\":2}\n\n  \n",
         "{\"a\":1,\"b\":2}\n"},
        {document("SELECT b, a FROM s3object", lines), "{\"a\":1,\"b\":2.5}", "2.5,1\n"},
        {document("SELECT * FROM s3object WHERE a &gt; 5", lines), "{\"a\":3}\n{\"a\":7}", "7\n"},
        {document("SELECT a FROM s3object", lines,
                  "<CSV><QuoteFields>ALWAYS</QuoteFields><RecordDelimiter>&#13;\n</RecordDelimiter></CSV>"),
         "{\"a\":true}", "\"1\"\r\n"},
    };
    for (const auto& [body, object, records] : cases) {
        const auto outcome = run(body, object);
        EXPECT_EQ(outcome.code, "") << body;
        EXPECT_EQ(outcome.records, records) << body;
    }
}

// Option values are matched by exact case, so `sql`, `use`, `lines` and `asneeded` are refused,
// while column names that differ only in case, as in `a,A`, count as duplicates.
TEST(SelectEngine, RefusesBadRequestsAndInputsWithTheirCodes) {
    const std::string csv = "a,b\n1,2\n";
    // `CAST(_1 AS BLOB)` and `nosuchcolumn` both pass the word screen, so their refusals come only
    // after the input is loaded.
    const struct {
        std::string body;
        std::string object;
        std::string code;
    } cases[] = {
        {"<SelectObjectContentRequest><Expression>SELECT * FROM s3object</Expression>"
         "<ExpressionType>sql</ExpressionType></SelectObjectContentRequest>", csv,
         "InvalidExpressionType"},
        {"<Other><Expression>SELECT * FROM s3object</Expression>"
         "<ExpressionType>SQL</ExpressionType></Other>", csv, "InvalidExpressionType"},
        {"<?xml version=\"1.0\"?><!DOCTYPE x><SelectObjectContentRequest/>", csv, "MalformedXML"},
        {"<SelectObjectContentRequest>", csv, "MalformedXML"},
        {document("SELECT * FROM s3object", "<CSV/><JSON><Type>LINES</Type></JSON>"), csv,
         "InvalidRequest"},
        {document("SELECT * FROM s3object", "<CompressionType>NONE</CompressionType>"), csv,
         "InvalidRequest"},
        {document("SELECT * FROM s3object", "<CSV/>", "<Parquet/>"), csv, "InvalidRequest"},
        {document("SELECT * FROM s3object", "<CSV/><CompressionType>ZIP</CompressionType>"), csv,
         "InvalidCompressionFormat"},
        {document("SELECT * FROM s3object", "<CSV/><CompressionType>GZIP</CompressionType>"), csv,
         "TruncatedInput"},
        {document("SELECT * FROM s3object", "<CSV><FileHeaderInfo>use</FileHeaderInfo></CSV>"),
         csv, "InvalidFileHeaderInfo"},
        {document("SELECT * FROM s3object", "<CSV><FieldDelimiter>ab</FieldDelimiter></CSV>"),
         csv, "InvalidRequest"},
        {document("SELECT * FROM s3object", "<CSV/>"), "a\xff\n", "InvalidTextEncoding"},
        {document("SELECT * FROM s3object", "<CSV/>", "<CSV/>",
                  "<ScanRange><Start>5</Start><End>2</End></ScanRange>"),
         csv, "InvalidScanRange"},
        {document("SELECT * FROM s3object", "<CSV/>", "<CSV/>",
                  "<ScanRange><Start>-1</Start></ScanRange>"),
         csv, "InvalidScanRange"},
        {document("SELECT * FROM s3object", use_header, "<CSV/>",
                  "<ScanRange><Start>0</Start></ScanRange>"),
         csv, "InvalidRequest"},
        {document("SELECT * FROM s3object", lines, "<CSV/>",
                  "<ScanRange><Start>0</Start></ScanRange>"),
         "{}", "InvalidRequest"},
        {document("SELECT * FROM s3object", use_header), "a,a\n1,2\n", "InvalidColumnIndex"},
        {document("SELECT * FROM s3object", use_header), "a,A\n1,2\n", "InvalidColumnIndex"},
        {document("SELECT * FROM s3object", use_header), std::string(129, 'h') + "\n1\n",
         "InvalidColumnIndex"},
        {document("SELECT * FROM s3object", use_header), "a,b\n1,2,3\n", "InvalidColumnIndex"},
        {document("SELECT * FROM s3object", "<JSON><Type>lines</Type></JSON>"), "{}",
         "InvalidJsonType"},
        {document("SELECT * FROM s3object", lines), "{\"a\":1} {\"a\":2}", "JSONParsingError"},
        {document("SELECT * FROM s3object", lines), "{\"a\":1}\n5\n", "InvalidDataType"},
        {document("SELECT * FROM s3object", lines), "{\"a\":[1]}", "InvalidDataType"},
        // Nested 127 deep the value reads (and is refused as a cell); 128 deep it does not.
        {document("SELECT * FROM s3object", lines),
         "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}", "InvalidDataType"},
        {document("SELECT * FROM s3object", lines),
         "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", "JSONParsingError"},
        {document("SELECT * FROM s3object WHERE _1 = ?", "<CSV/>"), csv, "InvalidDataType"},
        {document("SELECT nosuchcolumn FROM s3object", "<CSV/>"), csv, "ParseUnexpectedToken"},
        {document("SELECT CAST(_1 AS BLOB) FROM s3object", "<CSV/>"), csv, "InvalidDataType"},
        {document("SELECT * FROM s3object", "<CSV/>", "<CSV><QuoteFields>asneeded</QuoteFields></CSV>"),
         csv, "InvalidRequest"},
        {document("SELECT * FROM s3object", "<CSV/>",
                  "<CSV><QuoteEscapeCharacter>\\</QuoteEscapeCharacter></CSV>"),
         csv, "NotImplemented"},
        {document("SELECT * FROM s3object",
                  "<CSV><QuoteEscapeCharacter>\\</QuoteEscapeCharacter></CSV>"),
         csv, "NotImplemented"},
        {document("SELECT * FROM s3object", "<Parquet/>"), "PAR1", "NotImplemented"},
    };
    for (const auto& [body, object, code] : cases) {
        EXPECT_EQ(run(body, object).code, code) << body;
    }
    // NotImplemented is also the code for a distinct quote escape, so the message shows that the
    // absent decoder was the cause.
    const auto parquet = run(document("SELECT * FROM s3object", "<Parquet/>"), "PAR1");
    EXPECT_EQ(parquet.status, 501);
    EXPECT_EQ(parquet.message, "Parquet decoder is not configured");
}

TEST(SelectEngine, RefusesInputPast32MiBAfterDecompression) {
    const std::string body = document("SELECT count(*) FROM s3object", "<CSV/>");
    // This is 32 times 1,048,576 plus one. No compression is named, so the bytes reach the size
    // check in `answer` unchanged and no row is built.
    EXPECT_EQ(run(body, std::string(33'554'433, '\n')).code, "OverMaxRecordSize");
}

TEST(SelectEngine, ASetFlagCancels) {
    // The flag is set before the run, so the check ahead of the table refuses it.
    EXPECT_EQ(run(Engine(), document("SELECT * FROM s3object", "<CSV/>"), "a\n", nullptr, true).code,
              "RequestCanceled");
}

// Blocks every decode until released, so that executions hold their slots.
class BlockingDecoder final : public ParquetDecoder {
  public:
    std::vector<nlohmann::json> decode(std::string_view) const override {
        // `wait` lets go of the mutex while it blocks, so several executions can be in here at
        // once. Decodes and the waiting test share one condition variable, so both sides must
        // notify all.
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return {nlohmann::json{{"a", 1}}};
    }
    // Returns once `count` decodes have started, and records a failure after 30 seconds.
    void await_waiting(int count) const {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return waiting_ >= count; }));
    }
    void release() const {
        std::lock_guard lock(mutex_);
        // Stays set, so later decodes return without blocking.
        released_ = true;
        changed_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int waiting_ = 0;
    mutable bool released_ = false;
};

// A slot is taken before decoding starts, so four waiting decodes prove that all four slots are
// held. The fifth run has the same decoder and would block if it got a slot.
TEST(SelectEngine, AFifthConcurrentExecutionIsRefusedAtOnce) {
    const auto decoder = std::make_shared<BlockingDecoder>();
    const std::string body = document("SELECT a FROM s3object", "<Parquet/>");
    std::vector<std::future<Outcome>> running;
    for (int i = 0; i < 4; ++i) {
        // The launch policy matters: a deferred run would not start before `get`, and the wait
        // below would time out. Capturing by reference works because `body` and `decoder` are
        // declared before `running` and outlive its futures.
        running.push_back(std::async(std::launch::async, [&] {
            return run(Engine(), body, "PAR1", decoder);
        }));
    }
    decoder->await_waiting(4);
    const auto fifth = run(Engine(), body, "PAR1", decoder);
    EXPECT_EQ(fifth.code, "SlowDown");
    EXPECT_EQ(fifth.status, 503);
    EXPECT_EQ(fifth.message, "Select concurrency limit reached");
    decoder->release();
    for (auto& one : running) EXPECT_EQ(one.get().records, "1\n");
    // `get` returns only after `run` has left the engine, so every slot has been given back by
    // then.
    EXPECT_EQ(ACTIVE.load(), 0u);
    EXPECT_EQ(run(Engine(), body, "PAR1", decoder).records, "1\n");
}

}  // namespace
}  // namespace quoravin::services::s3::select
