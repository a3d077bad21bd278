// Which S3-family API (S3 Control, S3 on Outposts, S3 Tables, S3 Vectors, S3 Files) and which
// of its operations a request invokes, told apart by method, path template and literal query
// pairs from the operation index built into the executable. The index and its compiled path
// patterns are built once (`warm_up`, at start) and only read afterwards: every function here
// is safe to call from any thread.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::services::s3::families {

struct FamilyOperation {
    std::string_view family;     // "s3control", "s3outposts", "s3tables", "s3vectors", "s3files"
    std::string_view operation;  // as keyed in the index, e.g. "GetAccessPoint"
    std::map<std::string, std::string> labels;  // path label → percent-decoded value
    bool read_only = false;
};

// True for the operations that only read: names beginning with "Get", "List" or "Describe", and
// "QueryVectors".
bool read_only(std::string_view operation);

// A request as the index reads it, taken from the wire by the request layer: its signing name,
// method, path as sent, query pairs in order, and whether it carries an `x-amz-account-id`
// header. Views into the request, which must outlive every use.
struct Target {
    std::string_view service;
    std::string_view method;
    std::string_view path;
    std::span<const std::pair<std::string, std::string>> query;
    bool account_header = false;
};

// The family a request addresses, from its signing name, path and the presence of an
// `x-amz-account-id` header; nothing for a request of no S3 family (S3 itself included).
std::optional<std::string_view> family(const Target& request);

// An operation index with its path templates compiled. Immutable once built.
class OperationIndex {
  public:
    // Builds from an index document; throws std::runtime_error when it is not of the index's
    // form (an operation without `http.method` or `http.requestUri`, a template that does not
    // compile).
    explicit OperationIndex(nlohmann::json document);
    ~OperationIndex();
    OperationIndex(const OperationIndex&) = delete;
    OperationIndex& operator=(const OperationIndex&) = delete;

    // The operation of `request` within the family `family` names. Throws AwsError:
    // "NotImplemented" "Unrecognized S3 family operation" (501) when nothing matches,
    // "InvalidRequest" "Ambiguous S3 family operation" (400) when two templates match equally
    // well, "InvalidArgument" "Invalid UTF-8 in key" (400) for a label that does not decode.
    FamilyOperation classify(const Target& request) const;

    const nlohmann::json& document() const { return document_; }
    // The number of operations the index lists for `family` (0 for an unknown family).
    std::size_t operation_count(std::string_view family) const;

  private:
    struct Tables;
    nlohmann::json document_;
    std::unique_ptr<const Tables> tables_;
};

// The index built into the executable, built on first use.
const OperationIndex& index();

// Builds the built-in index and its patterns now. Throws std::runtime_error "pinned validated S3
// models" when the embedded index cannot be read.
void warm_up();

// `index().classify(request)`.
FamilyOperation classify(const Target& request);

}  // namespace quoravin::services::s3::families
