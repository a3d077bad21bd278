// The text of Select's output records: cells in JSON or CSV, a real in its shortest round-trip
// form. A RecordWriter is made per answer and used by one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/s3/select/cell.hpp"

namespace quoravin::services::s3::select {

inline constexpr std::size_t max_output_bytes = 16'777'216;

// The shortest text that reads back as `value` (finite), with a decimal point or an exponent:
// fixed notation for decimal exponents from -5 to 15 ("2.0", "0.5", "0.00001"), otherwise
// "1e300", "1.5e-7" (no "+" in the exponent).
std::string real_text(double value);

struct CsvOutput {
    char32_t field = U',';
    char32_t quote = U'"';
    bool always_quote = false;
};

// Appends the records of result rows to one output buffer, within 16 MiB.
class RecordWriter {
  public:
    // JSON records with members named by `columns` (in byte order, a repeated name keeping
    // the later column's value).
    RecordWriter(std::vector<std::string> columns, std::string delimiter);
    // CSV records.
    RecordWriter(CsvOutput csv, std::string delimiter);

    // Appends one record and its delimiter. Throws "OverMaxRecordSize" when the output would
    // pass 16 MiB.
    void append(const Row& row);
    const std::string& output() const { return output_; }
    std::string take() { return std::move(output_); }

  private:
    void json_record(const Row& row);
    void csv_record(const Row& row);

    bool json_;
    CsvOutput csv_;
    std::string field_text_;
    std::string quote_text_;
    std::string delimiter_;
    // JSON: the member names in byte order and the column each takes its value from.
    std::vector<std::pair<std::string, std::size_t>> members_;
    std::string record_;
    std::string output_;
};

}  // namespace quoravin::services::s3::select
