/*
 * Builds the S3 XML replies: success documents go through xml, which stamps the namespace on the
 * root, while error documents go through document to the shared S3 reply writer. The refusal
 * function sits in front of that writer and decides whether a signing error keeps its code or is
 * rewritten to name what is wrong with the credential. No state is kept between calls.
 */
#include "routes/s3family/encode.hpp"

#include "models/scope.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::s3family::encode {

// The root is taken by value, so the added attribute never reaches the caller's node. Child nodes
// get no attribute of their own.
AwsResponse xml(XmlNode root) {
    root.add_attr("xmlns", std::string(s3_namespace));
    return AwsResponse(200, std::string(xml_content_type), quoravin::models::xml::document(root));
}

// An empty list still yields a TagSet element, with nothing in it.
AwsResponse tags(const std::vector<std::pair<std::string, std::string>>& tags) {
    XmlNode set("TagSet");
    for (const auto& [key, value] : tags)
        set.add_child(XmlNode("Tag").text("Key", key).text("Value", value));
    return xml(XmlNode("Tagging").child(std::move(set)));
}

AwsResponse empty(std::uint16_t status) {
    return AwsResponse(status, std::string(xml_content_type), {});
}

namespace {

AwsResponse document(const AwsError& error, const AwsRequest& request, std::string_view key,
                     std::string_view region) {
    return protocol::reply::S3XmlReply::error(error, request, key, region);
}

}  // namespace

AwsResponse error(const AwsError& error, const AwsRequest& request, std::string_view key) {
    return document(error, request, key, {});
}

AwsResponse refusal(const AwsError& error, const AwsRequest& request) {
    const bool region = error.code == "InvalidRegion";
    if (!region && error.code != "IncompleteSignature") return document(error, request, {}, {});
    const auto authorization = request.header("authorization");
    const auto credential = request.query_value("X-Amz-Credential");
    std::optional<quoravin::models::scope::CredentialScope> scope;
    // A credential that cannot be parsed leaves scope empty, and that emptiness selects the
    // mal-formed message below. Exceptions other than AwsError pass through.
    try {
        scope = quoravin::models::scope::CredentialScope::parse(
            authorization, credential ? std::optional<std::string_view>(*credential)
                                      : std::nullopt);
    } catch (const AwsError&) {
    }
    // Any other incomplete signature (a signed header missing, say) keeps its code.
    if (scope && !region) return document(error, request, {}, {});
    // The header wins: a query credential counts as presigned only when the authorization header
    // is absent or holds no "Credential=".
    const bool presigned = !(authorization && authorization->find("Credential=") !=
                                                  std::string_view::npos) &&
                           credential.has_value();
    AwsError shown(presigned ? "AuthorizationQueryParametersError" : "AuthorizationHeaderMalformed",
                   presigned ? "Error parsing the X-Amz-Credential parameter; "
                             : "The authorization header is malformed; ",
                   400);
    // Only InvalidRegion gets here with a parsed scope. A scope of eu-west-1 on a us-east-1
    // request reads "the region 'eu-west-1' is wrong; expecting 'us-east-1'".
    if (scope) {
        const auto& expected = request.region.name();
        shown.message += "the region '" + scope->region + "' is wrong; expecting '" + expected + "'";
        return document(shown, request, {}, expected);
    }
    shown.message +=
        "the Credential is mal-formed; expecting "
        "\"<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request\".";
    return document(shown, request, {}, {});
}

}  // namespace quoravin::routes::s3family::encode
