// The Iceberg projection writer: one run of a Python program that turns a set of rows into a new
// snapshot of one metadata table. The job (session credentials inside) goes only to the
// program's standard input; its standard output goes to a result file of its own in the work
// directory, made with O_EXCL|O_NOFOLLOW and mode 0600 and removed on every path; its standard
// error is discarded; a run that does not end within the limit has its process group killed.
// Also the dependency probe of the interpreter. Stateless functions; runs may go on in parallel.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::s3::production_reports {

// The longest job handed to a run (16 MiB, that size accepted).
inline constexpr std::size_t most_job_bytes = 16'777'216;
// The longest result read (4,096 bytes, that size accepted).
inline constexpr std::size_t most_result_bytes = 4'096;

// One run's settings: the interpreter, the work directory and the longest running time.
struct WriterRun {
    std::filesystem::path python;
    std::filesystem::path work_dir;
    std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// The program text the interpreter runs (after "-c"); it needs PyArrow and PyIceberg.
std::string_view writer_program();

// The job document's text: compact JSON of the nine members in name order. Throws
// "InternalFailure" "Cannot encode projection input" (500) for text that is not UTF-8.
std::string writer_job(const nlohmann::json& job);

// Runs the program on `job` (the job's text) and answers the metadata location its result
// names. Throws "NotImplemented" "Projection input exceeds 16 MiB" (501) before anything is
// made; "InternalFailure" (500) "Cannot create projection output", "Cannot start Iceberg
// writer", "Iceberg writer input failed", "Iceberg projection timed out", "Iceberg projection
// failed" (an exit status other than 0), "Cannot read projection result", and the result's
// refusals (`read_result`).
std::string run_writer(const WriterRun& run, std::string_view program, const std::string& job);

// The "metadataLocation" of a result file's text. Throws "InternalFailure" "Invalid projection
// result" (500) past `most_result_bytes` or for text that is not JSON, "AccessDenied"
// "Reporting worker capability denied" (403) without a text "metadataLocation".
std::string read_result(std::string_view text);

// Whether `python` starts and imports PyArrow and PyIceberg within `limit` (polled every
// 20 ms, killed past it), all three streams connected to nothing. Throws "InvalidConfiguration"
// "Cannot start trusted Iceberg provider" (400) when it cannot be started.
bool probe_dependencies(const std::filesystem::path& python,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quoravin::services::s3::production_reports
