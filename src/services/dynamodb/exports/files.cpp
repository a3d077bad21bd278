/*
 * Builds the objects of one export in memory, as pairs of key and body, and leaves writing them to
 * the caller. Record lines go one by one through a single gzip stream into one data file, the file
 * manifest describes that compressed body, and the summary manifest refers to the file manifest by
 * key. The folder joins the same prefix to each key. A gzip stream takes its input first and is
 * finished once, after the last line. Each manifest comes with a companion holding the MD5 of its
 * exact bytes.
 */
#include "services/dynamodb/exports/files.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"

namespace quoravin::services::dynamodb::exports::files {

namespace {

// Gives the raw digest bytes, not text; the callers encode them as base64 or hexadecimal.
std::string md5(std::string_view bytes) {
    return models::digest::of(models::digest::Algorithm::md5, bytes);
}

// An absent value becomes JSON null, so its key stays in the summary instead of disappearing.
nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Lives on the heap at a fixed address, because zlib's internal state keeps a pointer back to the
// z_stream it was started with.
struct GzipLines::State {
    // Zeroed so that zlib sees null allocator hooks and uses its own defaults.
    z_stream stream{};
    // Bytes [0, used) are the stream so far; the rest is room, grown by doubling, so that each
    // byte of room is cleared once rather than on every line.
    std::string out;
    std::size_t used = 0;
    bool finished = false;

    // Runs deflate until the pending input is consumed, or with Z_FINISH until the stream's
    // trailer is out. Input and flush mode are set by the caller; output room is supplied here.
    void drain(int flush) {
        for (;;) {
            // Keeps at least 16384 bytes of room per pass: an empty buffer grows to 16384, and
            // once one byte of that is used the next pass doubles it to 32768. Resizing can move
            // the buffer, so next_out is set again after it.
            if (out.size() - used < 16384) out.resize((std::max<std::size_t>)(out.size() * 2, used + 16384));
            // avail_out is a 32-bit count, so a larger room is offered in parts of at most 1 GiB.
            const std::size_t room = (std::min<std::size_t>)(out.size() - used, 1u << 30);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream.avail_out = static_cast<uInt>(room);
            const int status = deflate(&stream, flush);
            used += room - stream.avail_out;
            if (status == Z_STREAM_END) return;
            // Z_BUF_ERROR only says that this call could make no progress, so it is not treated as
            // a failure.
            if (status != Z_OK && status != Z_BUF_ERROR)
                throw AwsError::internal("dynamodb export: deflate failed");
            // Without finishing, the input is taken once there is output room to spare.
            if (flush == Z_NO_FLUSH && stream.avail_in == 0 && stream.avail_out != 0) return;
        }
    }
};

GzipLines::GzipLines() : state_(std::make_unique<State>()) {
    // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one. Level,
    // window, memory level and strategy all shape the output, so changing one changes the bytes
    // and their digests.
    if (deflateInit2(&state_->stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw AwsError::internal("dynamodb export: deflate could not start");
}

// Also frees zlib's memory when an exception ends the work before finish; finish moves out only
// the buffer, so the state is still there.
GzipLines::~GzipLines() { deflateEnd(&state_->stream); }

void GzipLines::add(std::string_view bytes) {
    while (!bytes.empty()) {
        // zlib counts input in 32 bits.
        const std::size_t piece = (std::min<std::size_t>)(bytes.size(), 1u << 30);
        // The cast is needed because next_in is not const by default; deflate only reads from it.
        // The drain returns with all input consumed, so the caller may reuse its bytes afterwards.
        state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        state_->stream.avail_in = static_cast<uInt>(piece);
        state_->drain(Z_NO_FLUSH);
        bytes.remove_prefix(piece);
    }
}

std::string GzipLines::finish() {
    // The buffer is moved out by the first call while `used` keeps its value, so a second drain
    // would compute its room from a size smaller than `used`.
    if (state_->finished) throw AwsError::internal("dynamodb export: gzip stream finished twice");
    state_->stream.next_in = nullptr;
    state_->stream.avail_in = 0;
    state_->drain(Z_FINISH);
    state_->finished = true;
    // Cuts off the spare room, which would otherwise follow the gzip trailer as zero bytes.
    state_->out.resize(state_->used);
    return std::move(state_->out);
}

ExportFolder::ExportFolder(const std::optional<std::string>& s3_prefix, std::string_view export_id) {
    // The slash is added whatever the prefix ends with, so "p/" leads to "p//AWSDynamoDB/".
    if (s3_prefix && !s3_prefix->empty()) prefix_ = *s3_prefix + "/";
    prefix_ += "AWSDynamoDB/";
    prefix_ += export_id;
}

std::string ExportFolder::key(std::string_view name) const {
    std::string out = prefix_;
    out += '/';
    out += name;
    return out;
}

std::string ExportFolder::data_key(ExportFormat format, std::string_view data_name) const {
    return key(
        fmt::format("data/{}.{}.gz", data_name, format == ExportFormat::ION ? "ion" : "json"));
}

std::vector<std::string> ExportFolder::keys(bool with_data, ExportFormat format,
                                            std::string_view data_name) const {
    std::vector<std::string> out{key("_started")};
    if (with_data) out.push_back(data_key(format, data_name));
    // These base names are spelled again in files_manifest and summary_manifest; renaming one
    // there alone would make this list disagree with the objects built.
    for (const std::string_view base : {"manifest-files", "manifest-summary"}) {
        out.push_back(key(std::string(base) + ".json"));
        out.push_back(key(std::string(base) + ".md5"));
    }
    return out;
}

std::vector<DataFile> ExportFolder::data(const std::vector<lines::ExportRecord>& records, ExportFormat format,
                                         std::string_view name) const {
    if (records.empty()) return {};
    GzipLines gzip;
    std::string line;
    for (const auto& record : records) {
        // One buffer serves all records and keeps its capacity; clearing it stops earlier lines
        // from entering the stream again.
        line.clear();
        record.line(format, line);
        line += '\n';
        gzip.add(line);
    }
    DataFile file;
    file.key = data_key(format, name);
    file.body = gzip.finish();
    file.item_count = records.size();
    std::vector<DataFile> files;
    files.push_back(std::move(file));
    return files;
}

std::vector<ExportObject> ExportFolder::with_md5(std::string_view base, std::string content) const {
    // Taken before `content` is moved into the first object below.
    std::string digest = md5_base64(content);
    std::vector<ExportObject> objects;
    objects.push_back({key(std::string(base) + ".json"), std::move(content)});
    objects.push_back({key(std::string(base) + ".md5"), std::move(digest)});
    return objects;
}

std::vector<ExportObject> ExportFolder::files_manifest(const std::vector<DataFile>& files) const {
    std::string content;
    for (const auto& file : files) {
        // One JSON object per line, not an array, so no files give an empty body, which still gets
        // its companion.
        content += file_entry(file).dump();
        content += '\n';
    }
    return with_md5("manifest-files", std::move(content));
}

std::vector<ExportObject> ExportFolder::summary_manifest(const ExportDescription& description, Instant end,
                                                         std::uint64_t item_count,
                                                         std::uint64_t billed_size) const {
    using models::dynamodb::exports::FullScope;
    using models::dynamodb::exports::IncrementalScope;
    const auto& destination = description.destination;
    // nlohmann::json keeps object keys sorted by name, so neither the order here nor the later
    // additions affect the order in the dumped text.
    nlohmann::json summary = {
        {"billedSizeBytes", billed_size},
        {"endTime", manifest_time(end)},
        {"exportArn", description.export_arn},
        {"itemCount", item_count},
        {"manifestFilesS3Key", key("manifest-files.json")},
        {"outputFormat", description.export_format == ExportFormat::ION ? "ION" : "DYNAMODB_JSON"},
        {"s3Bucket", destination.s3_bucket},
        {"s3Prefix", optional_text(destination.s3_prefix)},
        {"s3SseAlgorithm", optional_text(destination.s3_sse_algorithm)},
        {"s3SseKmsKeyId", optional_text(destination.s3_sse_kms_key_id)},
        {"startTime", manifest_time(description.start_time)},
        {"tableArn", description.table_arn},
        {"tableId", description.table_id},
    };
    if (const auto* full = std::get_if<FullScope>(&description.scope)) {
        summary["exportTime"] = manifest_time(full->export_time);
        summary["exportType"] = "FULL_EXPORT";
        summary["version"] = "2020-06-30";
    } else {
        const auto& incremental = std::get<IncrementalScope>(description.scope);
        summary["exportFromTime"] = manifest_time(incremental.from_time);
        summary["exportToTime"] = manifest_time(incremental.to_time);
        summary["exportType"] = "INCREMENTAL_EXPORT";
        summary["outputView"] = incremental.view_type == models::dynamodb::exports::ExportViewType::NEW_IMAGE
                                    ? "NEW_IMAGE"
                                    : "NEW_AND_OLD_IMAGES";
        summary["version"] = "2023-08-01";
    }
    return with_md5("manifest-summary", summary.dump());
}

nlohmann::json file_entry(const DataFile& file) {
    // Covers the compressed body, not the lines inside; etag and md5 are this same digest in
    // hexadecimal and base64.
    const std::string digest = md5(file.body);
    return {
        {"dataFileS3Key", file.key},
        {"etag", md5_hex(file.body)},
        {"itemCount", file.item_count},
        {"md5", models::base64::encode(digest)},
    };
}

std::string md5_base64(std::string_view bytes) { return models::base64::encode(md5(bytes)); }

std::string md5_hex(std::string_view bytes) { return models::hex::encode(md5(bytes)); }

std::string data_name(std::string_view uuid) {
    unsigned __int128 number = 0;
    int count = 0;
    for (char character : uuid) {
        const int digit = models::hex_digit_value(character);
        if (digit < 0) continue;
        // Stops at the 33rd digit, before the shift would push the first one out of the 128 bits;
        // the count then triggers the error below.
        if (++count > 32) break;
        number = (number << 4) | static_cast<unsigned>(digit);
    }
    if (count == 0 || count > 32) throw AwsError::internal("an IdSource uuid is 32 hex digits");
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    // 26 groups of five bits over the 128 bits followed by two zero bits.
    std::string out(26, 'a');
    for (int index = 0; index < 26; ++index) {
        // Group 0 takes bits 127 to 123 and group 24 ends at shift 3. Group 25 has shift -2, so
        // the last three bits move left by two: a number ending in 001 gives 00100, which is 4, or
        // 'e'.
        const int shift = 123 - 5 * index;
        const unsigned group = shift >= 0 ? static_cast<unsigned>(number >> shift) & 0x1f
                                          : static_cast<unsigned>(number << -shift) & 0x1f;
        out[static_cast<std::size_t>(index)] = alphabet[group];
    }
    return out;
}

std::string manifest_time(Instant instant) {
    using namespace std::chrono;
    // Floor, unlike truncation, keeps the milliseconds from going negative before 1970: -1 ms
    // becomes second -1 plus 999 ms.
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto millis = duration_cast<milliseconds>(instant - seconds).count();
    std::string out = models::date_time::rfc3339_second(seconds.time_since_epoch().count());
    // Goes in before the last character, the "Z", so 250 ms turns "20Z" into "20.250Z".
    out.insert(out.size() - 1, fmt::format(".{:03}", millis));
    return out;
}

}  // namespace quoravin::services::dynamodb::exports::files
