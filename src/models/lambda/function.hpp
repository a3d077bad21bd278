// Lambda records: one function configuration (`LambdaFunction`), its code (`CodePackage`), an
// alias, everything stored for one function (`FunctionRecord`), the decoded creation request
// (`NewFunction`) and the parsed function reference (`FunctionRef`). Plain values; copying
// copies everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoravin::models::lambda {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Code unpacked from a zip archive. `code_sha256` is the standard base64 of the archive's
// SHA-256 digest, as the API shows it.
struct ZipPackage {
    std::string code_sha256;
    std::string directory;
    std::uint64_t code_size = 0;
    bool operator==(const ZipPackage&) const = default;
};

struct ImagePackage {
    std::string image_uri;
    std::string resolved_image_uri;
    std::string code_sha256;
    bool operator==(const ImagePackage&) const = default;
};

using CodePackage = std::variant<ZipPackage, ImagePackage>;

// One configuration of a function: "$LATEST" or a published version.
struct LambdaFunction {
    std::string name;
    std::string arn;  // unqualified, also for versions
    std::string region;
    std::string version;  // "$LATEST" or "1", "2", ...
    std::string role;
    std::string description;
    std::string revision_id;
    std::optional<std::string> runtime;
    std::optional<std::string> handler;
    std::optional<std::string> role_id;
    CodePackage code;
    std::map<std::string, std::string> environment;
    Instant last_modified{};
    std::uint32_t timeout = 3;
    std::uint32_t memory_size = 128;
};

struct Alias {
    std::string name;
    std::string arn;
    std::string function_version;
    std::string description;
    std::string revision_id;
};

struct FunctionRecord {
    LambdaFunction latest;
    std::map<std::uint64_t, LambdaFunction> versions;
    std::uint64_t last_version = 0;
    std::map<std::string, Alias> aliases;
    std::map<std::string, std::vector<nlohmann::json>> policy;
    std::map<std::string, std::string> tags;
};

// The code a request carries: zip bytes (inline or read from S3) or an image URI.
struct ZipCode {
    std::string bytes;
};
struct ImageCode {
    std::string image_uri;
};
using FunctionCode = std::variant<ZipCode, ImageCode>;

// The decoded CreateFunction request.
struct NewFunction {
    FunctionCode code;
    std::string function_name;
    std::string role;
    std::string description;
    std::optional<std::string> runtime;
    std::optional<std::string> handler;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> tags;
    std::uint32_t timeout = 3;
    std::uint32_t memory_size = 128;
    bool publish = false;
};

// The decoded UpdateFunctionConfiguration request: an absent member leaves that setting as it is.
struct ConfigurationChange {
    std::optional<std::string> runtime;
    std::optional<std::string> role;
    std::optional<std::string> handler;
    std::optional<std::string> description;
    std::optional<std::uint32_t> timeout;
    std::optional<std::uint32_t> memory_size;
    // Replaces the whole map when present.
    std::optional<std::map<std::string, std::string>> environment;
};

// The decoded AddPermission request.
struct Permission {
    std::string statement_id;
    std::string action;
    std::string principal;
    std::optional<std::string> source_arn;
    std::optional<std::string> source_account;
};

// A function named by name, partial ARN or ARN, with an optional qualifier.
struct FunctionRef {
    std::string name;
    std::optional<std::string> qualifier;

    // The reference a user's text names, with an explicit qualifier where the request has one.
    // Returns the error text when the text names no function or the two qualifiers differ.
    static std::variant<FunctionRef, std::string> parse(std::string_view reference,
                                                         const std::optional<std::string>& qualifier);
    bool operator==(const FunctionRef&) const = default;
};

inline constexpr std::string_view latest_version = "$LATEST";

}  // namespace quoravin::models::lambda
