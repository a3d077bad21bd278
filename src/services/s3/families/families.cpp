/*
 * Turns a JSON operation index into compiled path patterns and picks the operation a request
 * invokes. The signing name, path and account header first narrow the request to a family;
 * `classify` then tries that family's entries by method, path and required query pairs, and the
 * most literal match wins. The tables hold views into the stored document and pointers into their
 * own pattern map, so both must live as long as the index. The built-in index is created on first
 * use and shared by later calls, which only read it.
 */
#include "services/s3/families/families.hpp"

#include <re2/re2.h>

#include <mutex>
#include <stdexcept>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/query.hpp"
#include "models/request.hpp"
#include "models/s3/family_models.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::s3::families {

namespace {

constexpr std::string_view kIndexFailure = "pinned validated S3 models";

AwsError unrecognized() {
    return AwsError("NotImplemented", "Unrecognized S3 family operation", 501);
}

// Either sign is enough. It separates control requests from others that arrive under the same
// signing name, as `family` needs for "s3" and the Outposts names.
bool control_request(const Target& request) {
    return request.path.starts_with("/v20180820/") || request.account_header;
}

// The value of the first query pair named `name`.
std::optional<std::string_view> query_value(const Target& request, std::string_view name) {
    // The first pair wins, so "?a=1&a=2" gives "1" and the second value is not looked at. The
    // result is a view into the request.
    for (const auto& [parameter, value] : request.query) {
        if (parameter == name) return value;
    }
    return std::nullopt;
}

// Percent escapes decoded, anything else (a lone "%", "+") kept; the bytes must be UTF-8.
std::string decode_label(std::string_view text) {
    auto out = models::query::percent_decode(text, false);
    // Checked after decoding because "%FF" is plain ASCII as sent and becomes an invalid byte only
    // once decoded.
    if (!models::utf8::valid(out)) {
        throw AwsError("InvalidArgument", "Invalid UTF-8 in key", 400);
    }
    return out;
}

// Unescaped, a "." in a template would match any character and let a wrong path through.
bool regex_metacharacter(char c) {
    return std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos;
}

// `labels[i]` names capturing group i + 1 of `expression`; `classify` relies on this order.
struct Template {
    std::string expression;
    std::vector<std::string> labels;
    std::size_t literal_length = 0;
};

// A path template as an anchored expression: literal stretches escaped, {X} as "([^/]+)", and
// as "(.+?)" (which may span "/") when X ends with "+" or names an ARN.
Template compile_template(std::string_view path) {
    // For example, "/a/{Name+}" becomes "^/a/(.+?)$" with the label "Name" and a literal length of
    // 3.
    Template out;
    out.expression = "^";
    std::size_t at = 0;
    while (at < path.size()) {
        auto open = path.find('{', at);
        auto literal = path.substr(at, open == std::string_view::npos ? open : open - at);
        for (char c : literal) {
            if (regex_metacharacter(c)) out.expression.push_back('\\');
            out.expression.push_back(c);
        }
        // Counts the template's own characters without the added backslashes, so escaping does not
        // raise an entry's score.
        out.literal_length += literal.size();
        if (open == std::string_view::npos) break;
        auto close = path.find('}', open);
        if (close == std::string_view::npos) {
            throw std::runtime_error("unclosed placeholder in " + std::string(path));
        }
        std::string name(path.substr(open + 1, close - open - 1));
        // The "arn" test ignores case and looks anywhere in the name, so "{resourceArn}" may span
        // slashes, as ARNs often contain them. It runs before the "+" is stripped, because the
        // label is stored without it.
        bool greedy = name.ends_with('+') ||
                      models::request::ascii_lower(name).find("arn") != std::string::npos;
        while (name.ends_with('+')) name.pop_back();
        out.expression += greedy ? "(.+?)" : "([^/]+)";
        out.labels.push_back(std::move(name));
        at = close + 1;
    }
    out.expression += "$";
    return out;
}

// Returns null for a missing key and for a value that is not an object, so the constructor can
// check the shape of the document without catching JSON exceptions.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

struct OperationIndex::Tables {
    struct Pattern {
        std::unique_ptr<RE2> expression;
        std::vector<std::string> labels;
        std::size_t literal_length = 0;
    };
    struct Entry {
        std::string_view name;
        std::string method;
        // Points into `patterns`. Nodes of a `std::map` do not move when others are inserted, so
        // the pointer stays valid while the table grows; a container that relocates its elements
        // would break it.
        const Pattern* pattern = nullptr;
        models::request::Pairs query;
        // Literal path characters plus the length of the raw query text. "/a/{Id}" scores 3 and
        // "/a/{Id}?list" scores 3 + 4 = 7, so the second wins when a request satisfies both.
        std::size_t score = 0;
    };
    std::map<std::string, Pattern, std::less<>> patterns;  // path template → its expression
    std::map<std::string, std::vector<Entry>, std::less<>> families;
};

bool read_only(std::string_view operation) {
    return operation.starts_with("Get") || operation.starts_with("List") ||
           operation.starts_with("Describe") || operation == "QueryVectors";
}

std::optional<std::string_view> family(const Target& request) {
    const auto service = request.service;
    if (service == "s3") {
        if (control_request(request)) return "s3control";
        return std::nullopt;
    }
    if (service == "s3control") return "s3control";
    if (service == "s3vectors") return "s3vectors";
    if (service == "s3tables") return "s3tables";
    if (service == "s3files") return "s3files";
    // The control check comes first, so a request with the account header goes to "s3control" even
    // when its path begins with "/S3Outposts/". With neither sign there is no family.
    if (service == "s3outposts" || service == "s3-outposts") {
        if (control_request(request)) return "s3control";
        if (request.path.starts_with("/S3Outposts/")) return "s3outposts";
    }
    return std::nullopt;
}

OperationIndex::OperationIndex(nlohmann::json document) : document_(std::move(document)) {
    auto tables = std::make_unique<Tables>();
    RE2::Options options;
    options.set_log_errors(false);
    const auto* families = member(document_, "families");
    if (families == nullptr || !families->is_object()) {
        throw std::runtime_error("the operation index has no families");
    }
    for (const auto& [family_name, entry] : families->items()) {
        // Creates the family's list before its operations are checked, so a family without any is
        // still present, counts 0 and is refused by `classify`.
        auto& entries = tables->families[family_name];
        const auto* operations = member(entry, "operations");
        if (operations == nullptr || !operations->is_object()) continue;
        for (auto op = operations->begin(); op != operations->end(); ++op) {
            const auto* http = member(op.value(), "http");
            const auto* method = http ? member(*http, "method") : nullptr;
            const auto* uri = http ? member(*http, "requestUri") : nullptr;
            if (method == nullptr || !method->is_string() || uri == nullptr || !uri->is_string()) {
                throw std::runtime_error("operation " + op.key() + " has no method or requestUri");
            }
            std::string_view request_uri = uri->get_ref<const std::string&>();
            auto question = request_uri.find('?');
            auto path = request_uri.substr(0, question);
            auto query = question == std::string_view::npos ? std::string_view()
                                                            : request_uri.substr(question + 1);
            // Operations that differ only in method or query share one compiled expression, found
            // by the path before the "?".
            auto found = tables->patterns.find(path);
            if (found == tables->patterns.end()) {
                auto compiled = compile_template(path);
                Tables::Pattern pattern{std::make_unique<RE2>(compiled.expression, options),
                                        std::move(compiled.labels), compiled.literal_length};
                // The group count must equal the label count, or `classify` would pair labels with
                // the wrong groups.
                if (!pattern.expression->ok() || pattern.expression->NumberOfCapturingGroups() !=
                                                     static_cast<int>(pattern.labels.size())) {
                    throw std::runtime_error("path template " + std::string(path) +
                                             " does not compile");
                }
                found = tables->patterns.emplace(std::string(path), std::move(pattern)).first;
            }
            // The key lives as long as the document; operation names are handed out as views.
            Tables::Entry operation{op.key(), method->get<std::string>(), &found->second,
                                    models::query::decode_form(query),
                                    found->second.literal_length + query.size()};
            entries.push_back(std::move(operation));
        }
    }
    tables_ = std::move(tables);
}

// Defined here because `Tables` is complete only in this file, and destroying the `unique_ptr`
// needs the complete type.
OperationIndex::~OperationIndex() = default;

std::size_t OperationIndex::operation_count(std::string_view family_name) const {
    auto found = tables_->families.find(family_name);
    return found == tables_->families.end() ? 0 : found->second.size();
}

// Goes through all of the family's entries instead of stopping at the first match, since a later
// one may be more specific or equally good.
FamilyOperation OperationIndex::classify(const Target& request) const {
    auto named = family(request);
    if (!named) throw unrecognized();
    auto entries = tables_->families.find(*named);
    if (entries == tables_->families.end() || entries->second.empty()) throw unrecognized();

    const Tables::Entry* candidate = nullptr;
    std::map<std::string, std::string> candidate_labels;
    bool ambiguous = false;
    std::vector<re2::StringPiece> groups;
    for (const auto& entry : entries->second) {
        if (entry.method != request.method) continue;
        const auto& pattern = *entry.pattern;
        // Slot 0 receives the whole match, so label i is found in slot i + 1.
        groups.assign(pattern.labels.size() + 1, re2::StringPiece());
        // Matches the path as sent. In "a%2Fb" the escaped slash is therefore not a separator: the
        // text fits a single "([^/]+)" label and is decoded to "a/b" only afterwards.
        if (!pattern.expression->Match(request.path, 0, request.path.size(), RE2::ANCHOR_BOTH,
                                       groups.data(), static_cast<int>(groups.size()))) {
            continue;
        }
        std::map<std::string, std::string> labels;
        for (std::size_t i = 0; i < pattern.labels.size(); ++i) {
            const auto& group = groups[i + 1];
            // Decoding comes before the query check, so a label that is not UTF-8 ends the call as
            // soon as method and path match.
            labels[pattern.labels[i]] = decode_label(std::string_view(group.data(), group.size()));
        }
        bool query_matches = true;
        // Each pair of the entry must be present with the same value, but extra pairs in the
        // request do not matter. An entry without a query therefore also matches requests that
        // carry one, and the score decides between them.
        for (const auto& [name, value] : entry.query) {
            auto given = query_value(request, name);
            if (!given || *given != value) {
                query_matches = false;
                break;
            }
        }
        if (!query_matches) continue;
        // A better score also clears an earlier tie: scores of 3, 3 and 7 end with a clear winner,
        // while 7 and 7 stay ambiguous.
        if (candidate == nullptr || entry.score > candidate->score) {
            candidate = &entry;
            candidate_labels = std::move(labels);
            ambiguous = false;
        } else if (entry.score == candidate->score) {
            ambiguous = true;
        }
    }
    if (ambiguous) throw AwsError("InvalidRequest", "Ambiguous S3 family operation", 400);
    if (candidate == nullptr) throw unrecognized();
    // `operation` is a view into the index document, so the result must not outlive the index; the
    // labels are owned copies.
    return FamilyOperation{*named, candidate->name, std::move(candidate_labels),
                           read_only(candidate->name)};
}

const OperationIndex& index() {
    // A function-local static is initialized once, even when several threads arrive together. If
    // building throws, it stays uninitialized and the next call tries again.
    static const OperationIndex built = [] {
        try {
            return OperationIndex(quoravin::models::json::parse(quoravin::models::s3::family_models::gunzip(
                quoravin::models::s3::family_models::index_gzip())));
        } catch (const std::exception&) {
            // Failures in unpacking, parsing or compiling all end in this one message; the
            // original text is dropped.
            throw std::runtime_error(std::string(kIndexFailure));
        }
    }();
    return built;
}

// Called at start, this makes a broken index show up there and not in the first request, and
// spares that request the cost of building.
void warm_up() { index(); }

FamilyOperation classify(const Target& request) { return index().classify(request); }

}  // namespace quoravin::services::s3::families
