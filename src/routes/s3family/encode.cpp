#include "routes/s3family/encode.hpp"

namespace quoravin::routes::s3family::encode {

AwsResponse xml(XmlNode root) {
    root.add_attr("xmlns", std::string(s3_namespace));
    return AwsResponse(200, std::string(xml_content_type), quoravin::models::xml::document(root));
}

AwsResponse tags(const std::vector<std::pair<std::string, std::string>>& tags) {
    XmlNode set("TagSet");
    for (const auto& [key, value] : tags)
        set.add_child(XmlNode("Tag").text("Key", key).text("Value", value));
    return xml(XmlNode("Tagging").child(std::move(set)));
}

AwsResponse empty(std::uint16_t status) {
    return AwsResponse(status, std::string(xml_content_type), {});
}

AwsResponse error(const AwsError& error, const AwsRequest& request, std::string_view key) {
    XmlNode root("Error");
    root.add_text("Code", error.code)
        .add_text("Message", error.message)
        .add_text("Resource", request.path);
    if (!key.empty()) root.add_text("Key", key);
    root.add_text("RequestId", request.request_id);
    Body body = request.method == "HEAD" ? Body() : Body(quoravin::models::xml::document(root));
    return AwsResponse(error.status, std::string(xml_content_type), std::move(body))
        .with_header("x-amz-request-id", request.request_id);
}

}  // namespace quoravin::routes::s3family::encode
