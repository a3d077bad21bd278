/*
 * Runs one query over one object, from request to reply, in the calling thread. An execution takes
 * a slot, checks the request document, gets the object's bytes, decompresses them and turns CSV,
 * JSON or Parquet into one `Table`. The table is loaded into a `Database`, where the rewritten
 * query runs, and its rows go through a `RecordWriter` into a single event-stream body. The order
 * of these steps decides which refusal a client gets and when large buffers can be freed.
 */
#include "services/s3/select/select.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "models/caller.hpp"
#include "models/utf8.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/select/csv.hpp"
#include "services/s3/select/database.hpp"
#include "services/s3/select/decompress.hpp"
#include "services/s3/select/event_stream.hpp"
#include "services/s3/select/records.hpp"
#include "services/s3/select/refusal.hpp"
#include "services/s3/select/request_document.hpp"
#include "services/s3/select/table.hpp"

namespace quoravin::services::s3::select {

std::atomic<std::size_t> ACTIVE{0};

namespace {

// One of the process's execution slots, given back when the execution ends in any way.
class Slot {
  public:
    // A failed exchange reloads `active`, so the limit is checked again against the fresh count:
    // two callers that both see 3 cannot both take the fourth slot. When the constructor throws,
    // the destructor does not run, so a refused execution gives nothing back.
    Slot() {
        auto active = ACTIVE.load();
        do {
            if (active >= max_active) {
                throw AwsError("SlowDown", "Select concurrency limit reached", 503);
            }
        } while (!ACTIVE.compare_exchange_weak(active, active + 1));
    }
    ~Slot() { ACTIVE.fetch_sub(1); }
    // A copy would give the same slot back twice.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

// Names are matched exactly, so "gzip" is refused, while an absent element counts as NONE.
Compression compression_of(const Plan& plan) {
    const auto name = text(plan.input, "CompressionType");
    if (name.empty() || name == "NONE") return Compression::None;
    if (name == "GZIP") return Compression::Gzip;
    if (name == "BZIP2") return Compression::Bzip2;
    throw refused("InvalidCompressionFormat");
}

// A ScanRange bound: unsigned decimal that fits 64 bits, one leading "+" allowed.
std::uint64_t range_bound(std::string_view value) {
    // `from_chars` accepts no plus sign. "+5" gives 5, while "++5" and a lone "+" are refused.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    std::uint64_t out = 0;
    const auto done = std::from_chars(value.data(), value.data() + value.size(), out);
    // The end pointer check refuses trailing characters, as in "12x". A minus sign and a value
    // past 64 bits fail in the parse itself.
    if (value.empty() || done.ec != std::errc() || done.ptr != value.data() + value.size()) {
        throw refused("InvalidScanRange");
    }
    return out;
}

Table csv_input(const Plan& plan, std::string_view input, Compression compression) {
    const auto& csv = plan.input_format;
    const auto header = text(csv, "FileHeaderInfo");
    if (!header.empty() && header != "NONE" && header != "USE" && header != "IGNORE") {
        throw refused("InvalidFileHeaderInfo");
    }
    CsvGrammar grammar;
    grammar.record = one_char(text(csv, "RecordDelimiter"), U'\n');
    grammar.field = one_char(text(csv, "FieldDelimiter"), U',');
    grammar.quote = one_char(text(csv, "QuoteCharacter"), U'"');
    if (!models::utf8::valid(input)) throw refused("InvalidTextEncoding");
    // Holds the bytes `input` points to once a range is applied, so it must live until `csv_arena`
    // has read them.
    std::string ranged;
    if (const auto range = child(plan.root, "ScanRange")) {
        if (compression != Compression::None || (!header.empty() && header != "NONE")) {
            throw refused("InvalidRequest");
        }
        const auto start_text = text(range, "Start");
        const auto end_text = text(range, "End");
        // A missing bound leaves that side open: for 100 bytes and only Start 40, the range is 40
        // to 100. Equal bounds pass.
        const auto start = start_text.empty() ? 0 : range_bound(start_text);
        const auto end = end_text.empty() ? input.size() : range_bound(end_text);
        if (end < start) throw refused("InvalidScanRange");
        ranged = scan_csv(input, grammar.record, grammar.quote, start, end);
        input = ranged;
    }
    const auto escape = text(csv, "QuoteEscapeCharacter");
    // An escape character is accepted only when it equals the quote character; a backslash with
    // the default quote gives 501.
    if (!escape.empty() && one_char(escape, grammar.quote) != grammar.quote) {
        throw AwsError("NotImplemented", "Distinct CSV quote escape characters are unsupported",
                       501);
    }
    grammar.comment = one_char(text(csv, "Comments"), U'#');
    grammar.quoted_records = text(csv, "AllowQuotedRecordDelimiter") == "true";
    return csv_table(csv_arena(input, grammar), header == "USE", header == "IGNORE");
}

// Rewrites the decoded rows as JSON Lines, so that Parquet shares the JSON path from there on. A
// scan range or compression is refused before the decoder is looked at, even when none is set.
Table parquet_input(const Plan& plan, std::string_view input, Compression compression,
                    const ParquetDecoder* decoder) {
    if (child(plan.root, "ScanRange") || compression != Compression::None) {
        throw refused("InvalidRequest");
    }
    if (decoder == nullptr) {
        throw AwsError("NotImplemented", "Parquet decoder is not configured", 501);
    }
    const auto values = decoder->decode(input);
    std::string lines;
    for (const auto& value : values) {
        if (!value.is_object()) throw refused("InvalidDataType");
        // `dump` without an indent writes no line breaks and escapes those inside strings, so each
        // row stays on one line.
        lines += value.dump();
        lines.push_back('\n');
    }
    return json_table(lines, JsonType::Lines);
}

Table input_table(const Plan& plan, std::string_view input, Compression compression,
                  const ParquetDecoder* decoder) {
    switch (plan.format) {
        case InputFormat::Csv:
            return csv_input(plan, input, compression);
        case InputFormat::Parquet:
            return parquet_input(plan, input, compression, decoder);
        case InputFormat::Json:
            break;
    }
    if (child(plan.root, "ScanRange")) throw refused("InvalidRequest");
    const auto type = text(plan.input_format, "Type");
    if (type == "LINES") return json_table(input, JsonType::Lines);
    if (type == "DOCUMENT") return json_table(input, JsonType::Document);
    throw refused("InvalidJsonType");
}

// Called once the query is prepared, so an input or query error is reported before a bad output
// setting. For JSON output only the record delimiter is read.
RecordWriter writer_for(const Plan& plan, std::vector<std::string> columns) {
    const auto& out = plan.output_format;
    auto delimiter = text(out, "RecordDelimiter");
    if (delimiter.empty()) delimiter = "\n";
    if (!plan.csv_output) return RecordWriter(std::move(columns), std::move(delimiter));
    CsvOutput csv;
    csv.field = one_char(text(out, "FieldDelimiter"), U',');
    csv.quote = one_char(text(out, "QuoteCharacter"), U'"');
    const auto escape = text(out, "QuoteEscapeCharacter");
    std::string quote_text;
    models::utf8::append(quote_text, csv.quote);
    if (!escape.empty() && escape != quote_text) {
        throw AwsError("NotImplemented",
                       "Distinct CSV output quote escape characters are unsupported", 501);
    }
    const auto fields = text(out, "QuoteFields");
    if (!fields.empty() && fields != "ALWAYS" && fields != "ASNEEDED") {
        throw refused("InvalidRequest");
    }
    csv.always_quote = fields == "ALWAYS";
    return RecordWriter(csv, std::move(delimiter));
}

// Steps 8 to 15 over the object's bytes, which are let go once the rows hold what they need.
AwsResponse answer(const Plan& plan, std::string object, const Cancellation& cancelled,
                   const ParquetDecoder* decoder, std::chrono::milliseconds budget) {
    const auto compression = compression_of(plan);
    std::string decoded;
    // A view of `object` or of `decoded`, so it must not be read after the two are released below.
    std::string_view input = object;
    if (compression != Compression::None) {
        decoded = decompress(object, compression);
        input = decoded;
    }
    if (input.size() > max_input_bytes) throw refused("OverMaxRecordSize");
    if (cancelled.load(std::memory_order_relaxed)) throw refused("RequestCanceled");
    // Taken now because both buffers are emptied later. A scan range does not lower these figures:
    // 1000 stored bytes that unpack to 5000 count as 1000 and 5000.
    Counts counts{object.size(), input.size(), 0};

    auto table = input_table(plan, input, compression, decoder);
    // Swapping with a temporary frees the memory at once, which `clear` need not do.
    std::string().swap(decoded);
    std::string().swap(object);
    shape(table);

    Database database(cancelled, budget);
    database.create_table(table.columns);
    if (table.text.rows() > 0) {
        database.load(table.text, table.first_text_row, table.columns.size());
    } else {
        database.load(table.rows, table.columns.size());
    }
    // Drops the table's memory before the query runs, so columns and rows must be loaded by now.
    table = Table{};
    auto query = database.prepare(plan.query);
    auto writer = writer_for(plan, query->columns());
    Row row;
    while (query->next(row)) writer.append(row);

    // The whole result is collected before a response exists, so a failure in mid-query ends in an
    // error and not in a partial 200 reply.
    const auto output = writer.take();
    counts.returned = output.size();
    const bool progress = text(child(plan.root, "RequestProgress"), "Enabled") == "true";
    return AwsResponse(200, "application/vnd.amazon.eventstream",
                       reply_body(output, counts, progress));
}

// The whole object, at most one byte past the limit.
std::string read_object(S3Components& s3, const SelectCall& call, std::string_view bucket,
                        const std::string& key) {
    const auto& version = call.version_id;
    const auto record = s3.objects().metadata(bucket, key, version);
    // Refuses by the recorded size before a reader is opened or a buffer is allocated.
    if (record->size > max_input_bytes) throw refused("OverMaxRecordSize");
    auto reader = s3.objects().open_object_reader_encrypted(
        bucket, key, version, 0, record->size, record->blob, call.headers, call.caller);
    std::string bytes;
    try {
        // The spare byte lets the loop see the reader's end. With 10 bytes stored the buffer is
        // 11, and reads of 6, 4 and 0 leave `size` at 10.
        bytes.resize(static_cast<std::size_t>(record->size) + 1);
        std::size_t size = 0;
        while (size < bytes.size()) {
            const auto got = reader->read(bytes.data() + size, bytes.size() - size);
            if (got == 0) break;
            size += got;
        }
        bytes.resize(size);
    } catch (const AwsError&) {
        // Service errors keep their own code; other standard exceptions, such as a failed
        // allocation, become InternalError below.
        throw;
    } catch (const std::exception&) {
        throw refused("InternalError");
    }
    return bytes;
}

}  // namespace

Engine::Engine(std::chrono::milliseconds budget) : budget_(budget) {}

AwsResponse Engine::execute(S3Components& s3, const SelectCall& call, std::string_view bucket,
                            const std::string& key, const Cancellation& cancelled,
                            std::shared_ptr<const ParquetDecoder> decoder) const {
    // Taken first, so that an execution over the limit neither parses the document nor reads the
    // object.
    const Slot slot;
    const auto plan = plan_of(call.document);
    return answer(plan, read_object(s3, call, bucket, key), cancelled, decoder.get(), budget_);
}

AwsResponse Engine::execute_bytes(std::string_view document, std::string_view object,
                                  const Cancellation& cancelled,
                                  std::shared_ptr<const ParquetDecoder> decoder) const {
    const Slot slot;
    const auto plan = plan_of(document);
    // `answer` empties the string it is given, so it gets a copy of the caller's bytes.
    return answer(plan, std::string(object), cancelled, decoder.get(), budget_);
}

AwsResponse execute_with_decoder(S3Components& s3, const SelectCall& call, std::string_view bucket,
                                 const std::string& key, const Cancellation& cancelled,
                                 std::shared_ptr<const ParquetDecoder> decoder) {
    return Engine().execute(s3, call, bucket, key, cancelled, std::move(decoder));
}

}  // namespace quoravin::services::s3::select
