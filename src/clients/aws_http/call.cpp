/*
 * Builds the calls of the three wire protocols and decodes replies. `Call::query`, `Call::json`
 * and `Call::rest` fill a plain `Call`, which is signed and sent elsewhere. On the way back, the
 * `Reply` decoders check the body and turn malformed input into `ApiError::local`. `element_text`
 * then picks single values out of parsed XML.
 */
#include "clients/aws_http/call.hpp"

#include "models/console_text.hpp"
#include "models/hex.hpp"
#include "models/json/reader.hpp"
#include "models/request.hpp"
#include "models/utf8.hpp"

namespace quoravin::clients::aws_http {
namespace {

bool form_kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

// Iterates as unsigned char, so bytes from 0x80 up keep their value for the hex digits. The text
// "a b~" becomes "a+b%7E".
void append_form(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (c == ' ') {
            out += '+';
        } else if (form_kept(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            models::hex::append_byte(out, c, models::hex::Case::upper);
        }
    }
}

// Strips a namespace prefix: "a:Account" gives "Account", and a name without a colon comes back
// whole.
std::string_view local_name(std::string_view name) {
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

ApiError::ApiError(std::string code, std::string message, std::string request_id, bool uncertain)
    : code(std::move(code)),
      message(std::move(message)),
      request_id(std::move(request_id)),
      uncertain(uncertain) {}

ApiError ApiError::local(std::string_view message) {
    return ApiError("ConsoleError", models::console_text::safe(message));
}

std::string ApiError::display() const {
    std::string out = uncertain ? "Outcome unknown \u2014 " : "";
    // Without a request id the text ends in a blank; with an empty message as well, "HTTP503"
    // shows as "HTTP503:" and two blanks.
    out += code + ": " + message + " " + request_id;
    return out;
}

std::string form_encode(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair adds at least "=", so the output is empty only before the first pair, even
        // when names and values are empty.
        if (!out.empty()) out += '&';
        append_form(out, name);
        out += '=';
        append_form(out, value);
    }
    return out;
}

Call Call::query(std::string service, std::string_view action, const Pairs& parameters,
                 bool mutating) {
    // `service` is read here to choose the version, so this has to come before it is moved into
    // the call.
    Pairs pairs{{"Action", std::string(action)},
                {"Version", service == "sts" ? "2011-06-15" : "2016-11-15"}};
    pairs.insert(pairs.end(), parameters.begin(), parameters.end());
    Call call;
    call.service = std::move(service);
    call.path = "/";
    call.body = form_encode(pairs);
    call.method = "POST";
    call.headers["content-type"] = "application/x-www-form-urlencoded";
    call.mutating = mutating;
    return call;
}

Call Call::json(std::string service, std::string_view operation, const nlohmann::json& document,
                bool mutating) {
    Call call;
    call.headers["content-type"] = "application/x-amz-json-1.1";
    // Reads `service` before the move below; afterwards the comparison would see a moved-from
    // string.
    call.headers["x-amz-target"] = std::string(service == "sqs" ? "AmazonSQS" : "Logs_20140328") +
                                   "." + std::string(operation);
    call.service = std::move(service);
    call.path = "/";
    // nlohmann's objects keep their members ordered by name.
    call.body = document.dump();
    call.method = "POST";
    call.mutating = mutating;
    return call;
}

Call Call::rest(std::string method, std::string path, Pairs query, std::string body) {
    Call call;
    call.service = "s3";
    // Must run before `method` is moved. The comparison is case-sensitive, so "get" would count as
    // mutating.
    call.mutating = method != "GET" && method != "HEAD";
    call.method = std::move(method);
    call.path = std::move(path);
    call.url_query = std::move(query);
    call.body = std::move(body);
    return call;
}

// The result is a view into `headers` and is valid only while that list lives unchanged.
std::optional<std::string_view> first_value(const Headers& headers, std::string_view name) {
    const auto wanted = models::request::ascii_lower(name);
    for (const auto& [key, value] : headers)
        if (models::request::ascii_lower(key) == wanted) return value;
    return std::nullopt;
}

std::optional<std::string_view> Reply::header(std::string_view name) const {
    return first_value(headers, name);
}

std::string_view Reply::text() const {
    if (!models::utf8::valid(body)) throw ApiError::local("Invalid UTF-8 in protocol response");
    return body;
}

bool parse_xml(pugi::xml_document& document, std::string_view text) {
    // By default pugixml skips a document type declaration silently. `parse_doctype` keeps it as a
    // node, which lets the loop below find and refuse it.
    auto parsed = document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype,
        pugi::encoding_utf8);
    if (!parsed) return false;
    for (auto child : document.children())
        if (child.type() == pugi::node_doctype) return false;
    return document.document_element() != nullptr;
}

pugi::xml_document Reply::xml() const {
    // The UTF-8 check comes first, so bad bytes get their own message and never reach the parser.
    auto content = text();
    pugi::xml_document document;
    if (!parse_xml(document, content)) throw ApiError::local("Malformed XML response");
    return document;
}

nlohmann::json Reply::json() const {
    try {
        // Any exception of the parser becomes the one local error, and its details are dropped.
        return models::json::parse(body);
    } catch (const std::exception&) {
        throw ApiError::local("Malformed JSON response");
    }
}

std::string element_text(pugi::xml_node document, std::string_view name) {
    struct Finder : pugi::xml_tree_walker {
        std::string_view wanted;
        pugi::xml_node found;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && local_name(node.name()) == wanted) {
                found = node;
                // Returning false ends the walk, so the first match in document order wins.
                return false;
            }
            return true;
        }
    } finder;
    finder.wanted = name;
    document.traverse(finder);
    // Callers cannot tell a missing element from one without text, as both give an empty string.
    if (!finder.found) return {};
    // Only the first text or CDATA child counts: for "a<b/>c" the result is "a". White space is
    // not trimmed.
    for (auto child : finder.found.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return child.value();
    return {};
}

}  // namespace quoravin::clients::aws_http
