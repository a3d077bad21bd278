// The values that carry one call of the console's AWS client: `Call` (what to send, one
// constructor per wire protocol: query, JSON 1.1 and the S3 REST protocol), `Reply` (the headers
// and body of a successful answer, with its text, XML and JSON decoders) and `ApiError`, the one
// error of the client and of the console's own checks. Plain values; safe to copy between
// threads.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::clients::aws_http {

// Ordered (name, value) pairs, sent in the order given; duplicates all sent.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The console's one error value. Thrown by every operation of the client.
struct ApiError : std::exception {
    // The AWS code of a server reply, "ConsoleError" for local failures, or "Timeout" /
    // "ConnectionError" for transport failures.
    std::string code;
    // Console-safe.
    std::string message;
    std::string request_id;
    // A mutating call failed in a way that leaves its effect on the server undetermined.
    bool uncertain = false;

    ApiError(std::string code, std::string message, std::string request_id = {},
             bool uncertain = false);
    // Code "ConsoleError", `message` through console_text::safe, no request id, outcome known.
    static ApiError local(std::string_view message);
    // "Outcome unknown — " when uncertain, then code, ": ", message, " ", request id.
    std::string display() const;
    const char* what() const noexcept override { return message.c_str(); }
};

struct Call {
    // Signing name: "s3", "sqs", "logs", "ec2" or "sts".
    std::string service;
    // Starts with "/"; written as it goes on the wire (path segments already encoded).
    std::string path;
    // The URL query, encoded when the request is built. (Named apart from the constructor
    // `Call::query` of the query protocol.)
    Pairs url_query;
    std::string body;
    // Any method, extension methods included.
    std::string method;
    // Lower-case names, one value each.
    std::map<std::string, std::string> headers;
    // The call may change state on the server.
    bool mutating = false;

    // POST "/" of the form-encoded Action, Version ("2011-06-15" for sts, else "2016-11-15") and
    // `parameters`.
    static Call query(std::string service, std::string_view action, const Pairs& parameters,
                      bool mutating);
    // POST "/" of the compact JSON of `document` (members in name order), with the target
    // "AmazonSQS." (sqs) or "Logs_20140328." (any other service) and the operation.
    static Call json(std::string service, std::string_view operation,
                     const nlohmann::json& document, bool mutating);
    // An S3 request; mutating unless the method is GET or HEAD.
    static Call rest(std::string method, std::string path, Pairs query, std::string body);
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name` (compared without ASCII case).
std::optional<std::string_view> first_value(const Headers& headers, std::string_view name);

struct Reply {
    // In the order received; names compared without ASCII case.
    Headers headers;
    std::string body;
    // The 2xx status it came with.
    long status = 200;

    // The first value of the header, compared without ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The body when valid UTF-8, else ApiError "Invalid UTF-8 in protocol response".
    std::string_view text() const;
    // The body parsed as one XML document (no DOCTYPE, white-space text kept), else
    // "Invalid UTF-8 in protocol response" or "Malformed XML response".
    pugi::xml_document xml() const;
    // The body as one JSON value (nesting bound 128), else "Malformed JSON response".
    nlohmann::json json() const;
};

// The application/x-www-form-urlencoded text of the pairs: a blank becomes "+", letters,
// digits, "*", "-", "." and "_" stay, every other byte is "%XX".
std::string form_encode(const Pairs& pairs);

// Parses `text` as XML with the console's reader settings (white-space text kept, a document
// type declaration refused); false when it is no document.
bool parse_xml(pugi::xml_document& document, std::string_view text);

// The first text child of the first element, in document order, whose local name is `name`;
// empty when there is none.
std::string element_text(pugi::xml_node document, std::string_view name);

}  // namespace quoravin::clients::aws_http
