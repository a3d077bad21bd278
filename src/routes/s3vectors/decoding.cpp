/*
 * Maps the method, path, query and body of a request to one operation name and one JSON object of
 * members. Paths under the tag route take the resource from the path and the operation from the
 * method; other calls are a POST whose path is the operation's name. classify keeps the result or
 * the refusal with the judgment, while routed_operation repeats only the method and path matching.
 */
#include "routes/s3vectors/decoding.hpp"

#include "models/json/reader.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "routes/s3family/shapes.hpp"
#include "routes/s3vectors/operations.hpp"

namespace quoravin::routes::s3vectors {

namespace {

using nlohmann::json;

constexpr std::string_view tag_route = "/tags/";

AwsError invalid_request() {
    return AwsError("ValidationException", "Invalid S3 Vectors REST request", 400);
}

// The body as one JSON object.
json object_body(const AwsRequest& request) {
    json body;
    // Whatever standard exception the parser throws, for an empty body or too deep nesting,
    // becomes the same 400.
    try {
        body = models::json::parse(request.body.view());
    } catch (const std::exception&) {
        throw invalid_request();
    }
    if (!body.is_object()) throw invalid_request();
    return body;
}

Decoded tag_call(const AwsRequest& request) {
    const auto arn = models::query::percent_decode(
        std::string_view(request.path).substr(tag_route.size()), false);
    // Checked after decoding, since %FF is plain ASCII in the path but no valid UTF-8 once
    // decoded.
    if (arn.empty() || !models::utf8::valid(arn)) throw invalid_request();
    Decoded out;
    if (request.method == "GET" && request.body.empty()) {
        out = {operations::named("ListTagsForResource"), json::object()};
    } else if (request.method == "POST") {
        out = {operations::named("TagResource"), object_body(request)};
    } else if (request.method == "DELETE" && request.body.empty()) {
        json keys = json::array();
        // Values keep the query's order, so tagKeys=a and tagKeys[]=b give ["a","b"]; no pair at
        // all gives an empty array.
        for (const auto& [name, value] : request.query) {
            if (name != "tagKeys" && name != "tagKeys[]") throw invalid_request();
            keys.push_back(value);
        }
        out = {operations::named("UntagResource"), json{{"tagKeys", std::move(keys)}}};
    } else {
        throw invalid_request();
    }
    // The path is the one source of the ARN; without this check the assignment below would
    // silently replace a resourceArn from the body.
    if (models::aws::json_members::Members(out.input, s3family::decoded_members)
            .find("resourceArn") != nullptr) {
        throw invalid_request();
    }
    out.input["resourceArn"] = arn;
    return out;
}

}  // namespace

Decoded decode_request(const AwsRequest& request) {
    // Comes before routing and parsing, so an oversized body answers 413 even where the method or
    // path would be refused.
    if (request.body.size() > max_body) {
        throw AwsError("ValidationException", "Request exceeds 20 MiB", 413);
    }
    if (request.path.starts_with(tag_route)) return tag_call(request);
    if (request.method != "POST" || !request.query.empty()) throw invalid_request();
    const auto operation = request.path.starts_with("/")
                               ? operations::named(std::string_view(request.path).substr(1))
                               : std::string_view();
    // The tag operations are in the list of names too, but a POST to /TagResource is answered as
    // unknown.
    if (operation.empty() || operations::tag_operation(operation)) {
        throw AwsError("NotImplementedException", "Unknown S3 Vectors path", 501);
    }
    return {operation, object_body(request)};
}

std::string_view routed_operation(const AwsRequest& request) {
    if (request.path.starts_with(tag_route)) {
        if (request.method == "GET") return operations::named("ListTagsForResource");
        if (request.method == "POST") return operations::named("TagResource");
        if (request.method == "DELETE") return operations::named("UntagResource");
        return {};
    }
    if (request.method != "POST" || !request.path.starts_with("/")) return {};
    const auto operation = operations::named(std::string_view(request.path).substr(1));
    return operations::tag_operation(operation) ? std::string_view() : operation;
}

std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request) {
    auto judged = std::make_shared<Judged>();
    judged->decoding = s3family::decode_once<decode_request>(request);
    // For a refused call the name and read_only keep their defaults; the refusal itself stays in
    // decoding.
    if (const auto& decoded = judged->decoding.decoded) {
        judged->name = decoded->operation;
        judged->read_only = operations::read_only(decoded->operation);
    }
    return judged;
}

std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request) {
    return s3family::decoding_of<Judged, decode_request>(request);
}

}  // namespace quoravin::routes::s3vectors
