// S3 Select: SelectObjectContent over one stored CSV, JSON or Parquet object. The rows are
// loaded into a private in-memory SQLite database (table `input`) and the client's screened
// query runs there under a time budget; the records come back as one event-stream body. At
// most 4 executions run at once in the process (`ACTIVE`). An Engine is immutable and safe to
// share; each execution blocks its calling thread and owns everything it makes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller.hpp"
#include "models/request.hpp"
#include "models/s3/object.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::select {

inline constexpr std::size_t max_active = 4;
// Executions in progress, process-wide.
extern std::atomic<std::size_t> ACTIVE;

// Turns the bytes of a Parquet object into rows (one JSON object each). Safe to share.
class ParquetDecoder {
  public:
    virtual ~ParquetDecoder() = default;
    // Throws its own AwsError ("ParquetParsingError", "OverMaxRecordSize" …).
    virtual std::vector<nlohmann::json> decode(std::string_view bytes) const = 0;
};

// Set by the S3 front when the client of a request goes away; read here without a lock.
using Cancellation = std::atomic<bool>;

// A SelectObjectContent call as the request layer decoded it: its request document (the body,
// transfer encodings removed), the version it reads (its "versionId"), the headers its read of the
// object takes (the SSE-C key headers among them), and its caller.
struct SelectCall {
    std::string document;
    std::optional<std::string> version_id;
    models::s3::Headers headers;
    models::caller::Caller caller;
};

class Engine {
  public:
    static constexpr std::chrono::milliseconds default_budget{3000};
    explicit Engine(std::chrono::milliseconds budget = default_budget);

    // The whole operation for the object `key` of `bucket` (the call's version), read through
    // the call's headers and caller. Throws the refusals of the steps ("SlowDown" 503 when four
    // are running) and the S3 service's own errors unchanged.
    AwsResponse execute(S3Components& s3, const SelectCall& call, std::string_view bucket,
                        const std::string& key, const Cancellation& cancelled,
                        std::shared_ptr<const ParquetDecoder> decoder) const;

    // The same over object bytes already read (`object` is what was scanned), for the request
    // document `document`.
    AwsResponse execute_bytes(std::string_view document, std::string_view object,
                              const Cancellation& cancelled,
                              std::shared_ptr<const ParquetDecoder> decoder) const;

  private:
    std::chrono::milliseconds budget_;
};

// Engine{}.execute: what the S3 front calls, on a thread that may block.
AwsResponse execute_with_decoder(S3Components& s3, const SelectCall& call, std::string_view bucket,
                                 const std::string& key, const Cancellation& cancelled,
                                 std::shared_ptr<const ParquetDecoder> decoder);

}  // namespace quoravin::services::s3::select
