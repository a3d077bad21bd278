// The objects one export leaves in its bucket: the folder and its keys, the gzip data file, the
// file and summary manifests and their MD5 companions. `GzipLines` belongs to one thread at a
// time; everything else is a plain value or a stateless function, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/date_time.hpp"
#include "models/dynamodb/exports.hpp"
#include "services/dynamodb/exports/lines.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::files {

struct DataFile {
    std::string key;
    // The gzip stream of the records' lines.
    std::string body;
    std::uint64_t item_count = 0;
};

// An object still to be written.
struct ExportObject {
    std::string key;
    std::string body;
    bool operator==(const ExportObject&) const = default;
};

// One gzip stream (deflate level 6, a header without name or time) built line by line, so the
// bytes equal those of compressing the joined text at once while only the output is held.
class GzipLines {
  public:
    GzipLines();
    ~GzipLines();
    GzipLines(const GzipLines&) = delete;
    GzipLines& operator=(const GzipLines&) = delete;

    // Compresses the bytes after those given before.
    void add(std::string_view bytes);
    // Ends the stream and hands over its bytes; the object is spent.
    std::string finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The key prefix of one export, without a trailing slash.
class ExportFolder {
  public:
    // `s3_prefix` + "/AWSDynamoDB/" + id when the prefix is present and not empty, else
    // "AWSDynamoDB/" + id; the prefix is used as given.
    ExportFolder(const std::optional<std::string>& s3_prefix, std::string_view export_id);

    const std::string& prefix() const { return prefix_; }
    // The folder, "/" and `name`.
    std::string key(std::string_view name) const;

    // The keys of the objects one export writes, in the order it writes them: "_started", the
    // data file when it has records, the file manifest pair, then the summary manifest pair.
    std::vector<std::string> keys(bool with_data, ExportFormat format,
                                  std::string_view data_name) const;
    // No data file for no records, else exactly one holding every record's line and "\n".
    std::vector<DataFile> data(const std::vector<lines::ExportRecord>& records, ExportFormat format,
                               std::string_view data_name) const;
    // base + ".json" holding `content`, then base + ".md5" holding md5_base64 of it.
    std::vector<ExportObject> with_md5(std::string_view base, std::string content) const;
    // "manifest-files.json" and its companion: one file_entry line per data file.
    std::vector<ExportObject> files_manifest(const std::vector<DataFile>& files) const;
    // "manifest-summary.json" and its companion.
    std::vector<ExportObject> summary_manifest(const ExportDescription& description, Instant end,
                                               std::uint64_t item_count, std::uint64_t billed_size) const;

  private:
    std::string data_key(ExportFormat format, std::string_view data_name) const;

    std::string prefix_;
};

// The file-manifest object of one data file: dataFileS3Key, etag, itemCount, md5.
nlohmann::json file_entry(const DataFile& file);

// The MD5 digest of `bytes` in standard base64 with padding (24 characters).
std::string md5_base64(std::string_view bytes);
// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view bytes);

// The 26-character base-32 name of the number a UUID's hexadecimal digits spell (other
// characters dropped); an internal fault for a text with no digit or more than 32.
std::string data_name(std::string_view uuid);

// "2024-05-01T12:00:00.250Z": UTC with exactly three fractional digits.
std::string manifest_time(Instant instant);

}  // namespace quoravin::services::dynamodb::exports::files
