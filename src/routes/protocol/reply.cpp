#include "routes/protocol/reply.hpp"

#include <zlib.h>

#include "models/s3/error_document.hpp"

namespace quoravin::routes::protocol::reply {

using models::xml::document;

namespace {

AwsResponse xml_response(std::uint16_t status, const XmlNode& root) {
    return AwsResponse(status, "text/xml", document(root));
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double epoch_seconds(models::date_time::Instant instant) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return static_cast<double>(millis) / 1000.0;
}

nlohmann::json error_document(const AwsError& error, ErrorDetail detail,
                              std::optional<std::string> type) {
    nlohmann::json body = nlohmann::json::object();
    body["__type"] = type ? std::move(*type) : error.code;
    body["message"] = error.message;
    if (detail == ErrorDetail::kept && error.detail && error.detail->is_object()) {
        for (const auto& [name, value] : error.detail->items()) body[name] = value;
    }
    return body;
}

XmlNode error_response(const AwsError& error, std::string_view request_id) {
    return XmlNode("ErrorResponse")
        .child(XmlNode("Error")
                   .text("Type", error.status < 500 ? "Sender" : "Receiver")
                   .text("Code", error.code)
                   .text("Message", error.message))
        .text("RequestId", request_id);
}

AwsResponse QueryReply::success(std::string_view action, std::string_view request_id,
                                std::vector<XmlNode> result) const {
    std::string name(action);
    auto root = XmlNode(name + "Response")
                    .attr("xmlns", xml_namespace_)
                    .child(XmlNode(name + "Result").children(std::move(result)))
                    .child(XmlNode("ResponseMetadata").text("RequestId", request_id));
    return xml_response(200, root);
}

AwsResponse QueryReply::error(const AwsError& error, std::string_view request_id) const {
    auto root = error_response(error, request_id);
    if (!xml_namespace_.empty()) root.add_attr("xmlns", xml_namespace_);
    return xml_response(error.status, root);
}

AwsResponse RestXmlReply::success(std::uint16_t status, XmlNode root) const {
    root.add_attr("xmlns", xml_namespace_);
    return xml_response(status, root);
}

AwsResponse RestXmlReply::error(const AwsError& error, std::string_view request_id) const {
    auto root = error_response(error, request_id).attr("xmlns", xml_namespace_);
    auto response = xml_response(error.status, root);
    response.headers.emplace_back("x-amzn-requestid", request_id);
    return response;
}

AwsResponse Ec2Reply::success(std::string_view action, std::string_view request_id,
                              std::vector<XmlNode> result) const {
    auto root = XmlNode(std::string(action) + "Response")
                    .attr("xmlns", std::string(kEc2Namespace))
                    .text("requestId", request_id)
                    .children(std::move(result));
    return xml_response(200, root);
}

AwsResponse Ec2Reply::error(const AwsError& error, std::string_view request_id) const {
    // EC2 names a refused authorization "UnauthorizedOperation" and sends it with 403; every
    // other refusal goes with 400, an internal failure with 500.
    const bool denied = error.code == "AccessDenied";
    const bool unauthorized = denied || error.code == "UnauthorizedOperation";
    const std::string code = denied ? "UnauthorizedOperation" : error.code;
    const std::string message =
        denied ? "You are not authorized to perform this operation. " + error.message
               : error.message;
    auto root = XmlNode("Response")
                    .child(XmlNode("Errors").child(
                        XmlNode("Error").text("Code", code).text("Message", message)))
                    .text("RequestID", request_id);
    return xml_response(unauthorized ? 403 : error.status == 500 ? 500 : 400, root);
}

std::string ErrorTypes::type_name(std::string_view code) const {
    for (const auto& [override_code, prefix] : overrides_) {
        if (override_code == code) return prefix + std::string(code);
    }
    return default_prefix_ + std::string(code);
}

AwsResponse JsonReply::success(std::string_view request_id, const nlohmann::json& body) const {
    auto response = AwsResponse(200, content_type_, json_text(body))
                        .with_header("x-amzn-requestid", std::string(request_id));
    return checksummed(error_types_, std::move(response));
}

AwsResponse JsonReply::error(const AwsError& error, std::string_view request_id) const {
    const auto body = error_document(
        error, ErrorDetail::kept,
        error_types_ ? std::optional(error_types_->type_name(error.code)) : std::nullopt);
    auto response = AwsResponse(error.status, content_type_, json_text(body))
                        .with_header("x-amzn-requestid", std::string(request_id))
                        .with_header("x-amzn-errortype", error.code);
    return checksummed(error_types_, std::move(response));
}

AwsResponse S3XmlReply::error(const AwsError& error, const AwsRequest& request,
                              std::string_view key, std::string_view region) {
    auto root = models::s3::error_element(error);
    if (!region.empty()) root.add_text("Region", region);
    root.add_text("Resource", request.path);
    if (!key.empty()) root.add_text("Key", key);
    root.add_text("RequestId", request.request_id);
    Body body = request.method == "HEAD" ? Body() : Body(document(root));
    return AwsResponse(error.status, "application/xml", std::move(body))
        .with_header("x-amz-request-id", request.request_id);
}

AwsResponse with_crc32(AwsResponse response) {
    auto bytes = response.body.view();
    auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                       static_cast<uInt>(bytes.size()));
    return std::move(response).with_header("x-amz-crc32", std::to_string(crc));
}

AwsResponse JsonReply::checksummed(const std::optional<ErrorTypes>& error_types,
                                   AwsResponse response) {
    if (!error_types) return response;
    return with_crc32(std::move(response));
}

AwsResponse RestJsonReply::success(std::uint16_t status, std::string_view request_id,
                                   const nlohmann::json& body) const {
    return AwsResponse(status, "application/json", body.is_null() ? std::string() : json_text(body))
        .with_header("x-amzn-requestid", std::string(request_id));
}

AwsResponse RestJsonReply::error(const AwsError& error, std::string_view request_id) const {
    nlohmann::json body = {{"Message", error.message},
                           {"Type", error.status < 500 ? "User" : "Service"},
                           {"message", error.message}};
    return AwsResponse(error.status, "application/json", json_text(body))
        .with_header("x-amzn-requestid", std::string(request_id))
        .with_header("x-amzn-errortype", error.code);
}

}  // namespace quoravin::routes::protocol::reply
