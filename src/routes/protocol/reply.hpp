// Reply encoders: one per AWS wire protocol. Each turns a successful result or an AwsError into a
// complete AwsResponse (status, content type, headers, body). Encoders are immutable after
// construction and shared by every request of their endpoint; they never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::protocol::reply {

// XML namespaces that AWS publishes for the APIs whose replies carry them.
inline constexpr std::string_view kEc2Namespace = "http://ec2.amazonaws.com/doc/2016-11-15/";
inline constexpr std::string_view kRoute53Namespace =
    "https://route53.amazonaws.com/doc/2013-04-01/";

// Compact JSON text; invalid UTF-8 in strings is replaced rather than refused.
std::string json_text(const nlohmann::json& value);

// A timestamp as the JSON protocols write one: seconds since the epoch with the milliseconds as
// the fraction (digits below the millisecond truncated toward zero).
double epoch_seconds(models::date_time::Instant instant);

// Whether an error document carries the error's detail members (a service's reply does; the
// gateway's own refusals and the replies written below a service do not).
enum class ErrorDetail { kept, dropped };

// The document of every JSON-shaped error reply (JSON 1.0 and 1.1, the CBOR protocol's before
// it is encoded, and the gateway's own refusals): "__type" (`type`, else the error's code),
// "message", then, when kept, the error's detail members.
nlohmann::json error_document(const AwsError& error, ErrorDetail detail,
                              std::optional<std::string> type = std::nullopt);

// The query-protocol error document ("ErrorResponse" with "Error" and "RequestId").
XmlNode error_response(const AwsError& error, std::string_view request_id);

// Query protocol (IAM, STS, SQS, SNS, SES, ELBv2, RDS, CloudWatch).
class QueryReply {
public:
    explicit QueryReply(std::string xml_namespace) : xml_namespace_(std::move(xml_namespace)) {}
    AwsResponse success(std::string_view action, std::string_view request_id,
                        std::vector<XmlNode> result) const;
    AwsResponse error(const AwsError& error, std::string_view request_id) const;
    const std::string& xml_namespace() const { return xml_namespace_; }

private:
    std::string xml_namespace_;  // may be empty
};

// REST-XML (Route 53). Success replies carry no request id.
class RestXmlReply {
public:
    explicit RestXmlReply(std::string xml_namespace) : xml_namespace_(std::move(xml_namespace)) {}
    AwsResponse success(std::uint16_t status, XmlNode root) const;
    AwsResponse error(const AwsError& error, std::string_view request_id) const;

private:
    std::string xml_namespace_;
};

// REST-XML in S3's dialect (S3 and its family), errors only.
class S3XmlReply {
  public:
    // "Error" with the code, the message, the region when given (after the message, where S3
    // places it), the path as "Resource", the key when given and the request id; a HEAD gets no
    // body.
    static AwsResponse error(const AwsError& error, const AwsRequest& request, std::string_view key,
                             std::string_view region);
};

// The EC2 dialect of the query protocol.
class Ec2Reply {
public:
    AwsResponse success(std::string_view action, std::string_view request_id,
                        std::vector<XmlNode> result) const;
    AwsResponse error(const AwsError& error, std::string_view request_id) const;
};

// Maps an error code to the "__type" of JSON error bodies: a prefix, then the code.
class ErrorTypes {
public:
    explicit ErrorTypes(std::string default_prefix) : default_prefix_(std::move(default_prefix)) {}
    // Appends an override; for one code, the override added first wins.
    ErrorTypes&& with(std::string code, std::string prefix) && {
        overrides_.emplace_back(std::move(code), std::move(prefix));
        return std::move(*this);
    }
    std::string type_name(std::string_view code) const;

private:
    std::string default_prefix_;
    std::vector<std::pair<std::string, std::string>> overrides_;
};

// The response with "x-amz-crc32": the CRC-32 of its exact body bytes, in decimal.
AwsResponse with_crc32(AwsResponse response);

// JSON 1.0 and 1.1. With error types, every reply also carries "x-amz-crc32".
class JsonReply {
public:
    explicit JsonReply(std::string content_type,
                       std::optional<ErrorTypes> error_types = std::nullopt)
        : content_type_(std::move(content_type)), error_types_(std::move(error_types)) {}
    AwsResponse success(std::string_view request_id, const nlohmann::json& body) const;
    AwsResponse error(const AwsError& error, std::string_view request_id) const;
    static AwsResponse checksummed(const std::optional<ErrorTypes>& error_types,
                                   AwsResponse response);
    const std::string& content_type() const { return content_type_; }

private:
    std::string content_type_;
    std::optional<ErrorTypes> error_types_;
};

// REST-JSON (Lambda, SES v2, S3 Vectors, S3 Files, S3 Tables …).
class RestJsonReply {
public:
    // A JSON null gives an empty body.
    AwsResponse success(std::uint16_t status, std::string_view request_id,
                        const nlohmann::json& body) const;
    AwsResponse error(const AwsError& error, std::string_view request_id) const;
};

}  // namespace quoravin::routes::protocol::reply
