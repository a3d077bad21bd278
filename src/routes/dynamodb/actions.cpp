/*
 * Translates a DynamoDB operation and its request body into pairs of an IAM action and the
 * resource ARN it touches. targets() chooses by operation name: lookup tables say which member
 * names the resource, and table() or indexed() turns that member into an ARN. Batches,
 * transactions and PartiQL requests can yield several pairs, the PartiQL ones by way of a small
 * tokenizer that finds the verb, table and index of a statement. An absent mandatory member or an
 * unreadable statement throws, while an operation that no branch knows gives no value.
 */
#include "routes/dynamodb/actions.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "models/base64.hpp"
#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/names.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::dynamodb::actions {

using routes::actions::same;
using routes::actions::target;

namespace {

using nlohmann::json;

// Kept without the colon, which action() adds. The stream operations use it too.
constexpr std::string_view prefix = "dynamodb";

// The comparison is exact, letter case included. The array size is deduced, so lists of different
// lengths share one search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

// Operations on the table named by `TableName`.
constexpr std::array<std::string_view, 22> on_table_name = {
    "GetItem",
    "PutItem",
    "UpdateItem",
    "DeleteItem",
    "CreateTable",
    "DeleteTable",
    "DescribeTable",
    "UpdateTable",
    "SearchVectors",
    "CreateBackup",
    "DescribeContinuousBackups",
    "UpdateContinuousBackups",
    "DescribeContributorInsights",
    "UpdateContributorInsights",
    "DescribeTimeToLive",
    "UpdateTimeToLive",
    "DescribeTableReplicaAutoScaling",
    "UpdateTableReplicaAutoScaling",
    "DescribeKinesisStreamingDestination",
    "EnableKinesisStreamingDestination",
    "DisableKinesisStreamingDestination",
    "UpdateKinesisStreamingDestination"};

// Operations on the table named by `ResourceArn`.
constexpr std::array<std::string_view, 6> on_resource_arn = {
    "TagResource",       "UntagResource",     "ListTagsOfResource",
    "GetResourcePolicy", "PutResourcePolicy", "DeleteResourcePolicy"};

// Operations on the ARN of one member, taken as it is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> on_arn_member = {{
    {"DeleteBackup", "BackupArn"},
    {"DescribeBackup", "BackupArn"},
    {"DescribeExport", "ExportArn"},
    {"DescribeImport", "ImportArn"},
    {"DescribeStream", "StreamArn"},
    {"GetShardIterator", "StreamArn"},
    {"ExportTableToPointInTime", "TableArn"},
}};

// Here the resource comes from `GlobalTableName`, and its ARN is built from the account and the
// name with no region passed in.
constexpr std::array<std::string_view, 5> on_global_table = {
    "CreateGlobalTable", "DescribeGlobalTable", "DescribeGlobalTableSettings", "UpdateGlobalTable",
    "UpdateGlobalTableSettings"};

// These operations name no single resource, so their target is "*".
constexpr std::array<std::string_view, 9> on_everything = {
    "ListTables",     "ListBackups",      "ListExports",
    "ListImports",    "ListStreams",      "ListGlobalTables",
    "ListContributorInsights", "DescribeLimits", "DescribeEndpoints"};

// The IAM action of each member of a transaction element, in the order they are read.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> transaction_members = {{
    {"Get", "GetItem"},
    {"Put", "PutItem"},
    {"Update", "UpdateItem"},
    {"Delete", "DeleteItem"},
    {"ConditionCheck", "ConditionCheckItem"},
}};

// "GetItem" becomes "dynamodb:GetItem".
std::string action(std::string_view name) {
    std::string out(prefix);
    out.append(":").append(name);
    return out;
}

std::string global_table(const Scope& scope, std::string_view name) {
    return models::dynamodb::global_table_arn(scope.account, name);
}

// The stream ARN inside a shard iterator the Streams API issued; "*" for anything else.
std::string shard_iterator_stream(std::string_view iterator) {
    auto bytes = models::base64::decode(iterator);
    if (!bytes) return "*";
    json decoded;
    // Text that decodes but is not JSON makes the parser throw. It is caught here so that such an
    // iterator yields "*" like the other unreadable ones and does not end the request at this
    // point.
    try {
        decoded = models::json::parse(*bytes);
    } catch (const std::exception&) {
        return "*";
    }
    if (!decoded.is_object()) return "*";
    auto found = decoded.find("streamArn");
    if (found == decoded.end() || !found->is_string()) return "*";
    return found->get<std::string>();
}

// Null stands both for an absent member and for a value that is no object. The pointer leads into
// the given object and is valid only as long as that object is.
const json* member_of(const json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A member of another type counts as absent, so callers have one case to handle.
std::optional<std::string> text_of(const json& object, std::string_view name) {
    const json* found = member_of(object, name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Gives one pair for each table in the request, all with the batch operation's own action:
// BatchGetItem over tables A and B yields dynamodb:BatchGetItem twice, once per ARN. An empty
// object yields an empty list.
Targets batch(std::string_view operation, const Scope& scope, const Input& input) {
    const json* items = member_of(input.object(), "RequestItems");
    if (items == nullptr || !items->is_object()) {
        throw AwsError::missing_parameter("RequestItems");
    }
    Targets out;
    // Object members come in byte order of their names.
    for (const auto& [name, ignored] : items->items()) {
        // The member name is itself the table's name or ARN, since table() accepts either.
        out.push_back(target(action(operation), table(scope, name)));
    }
    return out;
}

// Unlike a batch, the action comes from the kind of each element and not from the operation: a Put
// and a ConditionCheck on one table give dynamodb:PutItem and dynamodb:ConditionCheckItem. Pairs
// follow the order of the elements and repeats are kept.
Targets transaction(const Scope& scope, const Input& input) {
    const json* items = member_of(input.object(), "TransactItems");
    if (items == nullptr || !items->is_array()) {
        throw AwsError::missing_parameter("TransactItems");
    }
    Targets out;
    for (const auto& element : *items) {
        for (const auto& [member, name] : transaction_members) {
            const json* inner = member_of(element, member);
            if (inner == nullptr) continue;
            if (auto table_name = text_of(*inner, "TableName")) {
                out.push_back(target(action(name), table(scope, *table_name)));
            }
        }
    }
    return out;
}

// Serves both PartiQL list operations, which differ only in the member holding the list. A missing
// list gives no pairs instead of an error, but one malformed statement throws and ends the whole
// list.
Targets statement_list(const Scope& scope, const Input& input, std::string_view member) {
    const json* list = member_of(input.object(), member);
    Targets out;
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& element : *list) {
        if (auto statement = text_of(element, "Statement")) {
            auto one = statements(scope, *statement);
            out.insert(out.end(), one.begin(), one.end());
        }
    }
    return out;
}

// --- PartiQL tokens ---

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length and code point of the UTF-8 sequence at `at`; an ill-formed byte counts alone and
// is never white space.
std::pair<std::size_t, char32_t> code_point_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {1, lead};
    std::size_t length = 0;
    char32_t value = 0;
    // C0 and C1 are left out because they could only start overlong two-byte forms. That is why
    // the overlong test below looks at lengths 3 and 4 alone.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {1, models::utf8::replacement};
    }
    if (at + length > text.size()) return {1, models::utf8::replacement};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {1, models::utf8::replacement};
        // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0 and ends as
        // 0x3000, the ideographic space.
        value = (value << 6) | (next & 0x3F);
    }
    // Without this test E0 80 A0 would read as 0x20 and count as a space. Surrogates and values
    // above 0x10FFFF, which a lead byte of F4 can reach, are refused in the same way.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {1, models::utf8::replacement};
    }
    return {length, value};
}

// Splits a statement into quoted runs with their quotes, words, and single characters for the
// rest: SELECT * FROM "T"."I" gives SELECT, *, FROM, "T", a dot and "I". The tokens are views into
// the text and must not outlive it.
std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [length, code_point] = code_point_at(text, at);
        if (models::utf8::white_space(code_point)) {
            at += length;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[at]);
        std::size_t end = at + length;
        if (c == '"' || c == '\'') {
            const auto close = text.find(static_cast<char>(c), at + 1);
            // A quote that is never closed takes the rest of the text as one token, which
            // identifier() then refuses for its missing end.
            end = close == std::string_view::npos ? text.size() : close + 1;
        } else if (ascii_letter(c) || ascii_digit(c) || c == '_') {
            while (end < text.size()) {
                const auto next = static_cast<unsigned char>(text[end]);
                // A hyphen continues a word but cannot start one, so my-table stays whole. A dot
                // ends the word, which is how partiql_target() can tell a table from its index in
                // T.I.
                if (!ascii_letter(next) && !ascii_digit(next) && next != '-' && next != '_') break;
                ++end;
            }
        }
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Only the token is folded, so `upper` must already be in capitals.
bool equals_ascii_upper(std::string_view token, std::string_view upper) {
    if (token.size() != upper.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

}  // namespace

// An ARN is rebuilt from its own region and table with the account of the scope. Text that does
// not parse as a table ARN is left to the scope, which is given the "table/" resource prefix.
std::string table(const Scope& scope, std::string_view text) {
    if (auto arn = models::dynamodb::TableArn::parse(text)) {
        return models::dynamodb::table_arn(arn->region.name(), scope.account, arn->table);
    }
    return scope.name_or_arn("dynamodb", "table/", text);
}

// With an index the result is the table's ARN followed by /index/ and the index name, otherwise
// the table's ARN alone.
std::string indexed(const Scope& scope, std::string_view table_text,
                    const std::optional<std::string>& index) {
    auto out = table(scope, table_text);
    if (index) out.append("/index/").append(*index);
    return out;
}

// Double quotes are stripped and may enclose any characters, while a bare token is limited to
// ASCII letters, digits, underscore, hyphen and dot. A single-quoted token is a string literal and
// fails the bare test.
std::optional<std::string> identifier(std::string_view token) {
    if (token.empty()) return std::nullopt;
    if (token.front() == '"') {
        if (token.size() < 2 || token.back() != '"') return std::nullopt;
        return std::string(token.substr(1, token.size() - 2));
    }
    const bool bare = std::all_of(token.begin(), token.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return ascii_letter(u) || ascii_digit(u) || c == '_' || c == '-' || c == '.';
    });
    if (!bare) return std::nullopt;
    return std::string(token);
}

// Finds where the table token stands for each verb, then reads the table and an optional index
// after a dot. SELECT * FROM "T"."I" gives table T, verb Select and index I.
std::optional<PartiqlTarget> partiql_target(std::string_view statement) {
    const auto tokens = tokens_of(statement);
    if (tokens.empty()) return std::nullopt;
    std::size_t table_at = 0;
    std::string verb;
    const auto first = tokens.front();
    if (equals_ascii_upper(first, "SELECT") || equals_ascii_upper(first, "EXISTS")) {
        // The columns between SELECT and FROM vary in number, so the keyword is searched for. A
        // column quoted as "from" keeps its quotes as a token and does not match. A statement
        // starting with EXISTS wraps a SELECT and is read the same way.
        auto from = std::find_if(tokens.begin(), tokens.end(),
                                 [](std::string_view token) { return equals_ascii_upper(token, "FROM"); });
        if (from == tokens.end()) return std::nullopt;
        table_at = static_cast<std::size_t>(from - tokens.begin()) + 1;
        verb = "Select";
    } else if (equals_ascii_upper(first, "INSERT")) {
        if (tokens.size() < 2 || !equals_ascii_upper(tokens[1], "INTO")) return std::nullopt;
        table_at = 2;
        verb = "Insert";
    } else if (equals_ascii_upper(first, "UPDATE")) {
        table_at = 1;
        verb = "Update";
    } else if (equals_ascii_upper(first, "DELETE")) {
        if (tokens.size() < 2 || !equals_ascii_upper(tokens[1], "FROM")) return std::nullopt;
        table_at = 2;
        verb = "Delete";
    } else {
        return std::nullopt;
    }
    // Catches statements that stop at the keyword, such as a lone UPDATE.
    if (table_at >= tokens.size()) return std::nullopt;
    auto name = identifier(tokens[table_at]);
    if (!name) return std::nullopt;
    PartiqlTarget out{std::move(*name), std::move(verb), std::nullopt};
    if (table_at + 1 < tokens.size() && tokens[table_at + 1] == ".") {
        // A dot promises an index, so a missing or unreadable one refuses the statement instead of
        // falling back to the table.
        if (table_at + 2 >= tokens.size()) return std::nullopt;
        out.index = identifier(tokens[table_at + 2]);
        if (!out.index) return std::nullopt;
    }
    return out;
}

Targets statements(const Scope& scope, std::string_view statement) {
    auto found = partiql_target(statement);
    if (!found) throw AwsError("ValidationException", "Statement wasn't well formed", 400);
    // The verb completes the action name, as in dynamodb:PartiQLSelect.
    return {target(action("PartiQL" + found->verb), indexed(scope, found->table, found->index))};
}

// Each operation belongs to one branch, so the order of the tests does not affect the result. A
// new operation has to be added to a list or given a branch, or it falls through to the empty
// result.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (listed(on_table_name, operation)) {
        return same(prefix, operation, table(scope, input.required("TableName")));
    }
    if (operation == "Query" || operation == "Scan") {
        const auto name = input.required("TableName");
        // The index is optional: a query that names one is aimed at the index ARN, not at the
        // table's.
        return same(prefix, operation, indexed(scope, name, input.text("IndexName")));
    }
    if (listed(on_resource_arn, operation)) {
        return same(prefix, operation, table(scope, input.required("ResourceArn")));
    }
    for (const auto& [name, member] : on_arn_member) {
        if (name == operation) return same(prefix, operation, input.required(member));
    }
    if (operation == "RestoreTableFromBackup") {
        // The resource is the table to be created, not the backup it is read from.
        return same(prefix, operation, table(scope, input.required("TargetTableName")));
    }
    if (operation == "RestoreTableToPointInTime") {
        // The ARN wins when both are given. The name is demanded only when there is no ARN, so a
        // request with neither reports `SourceTableName` as missing.
        auto source = input.text("SourceTableArn");
        if (!source) source = input.required("SourceTableName");
        return same(prefix, operation, table(scope, *source));
    }
    if (operation == "ImportTable") {
        // The table's name is nested one level down, and a missing outer object is reported in the
        // same way as a missing name.
        const json* parameters = member_of(input.object(), "TableCreationParameters");
        auto name = parameters == nullptr ? std::nullopt : text_of(*parameters, "TableName");
        if (!name) throw AwsError::missing_parameter("TableName");
        return same(prefix, operation, table(scope, *name));
    }
    if (listed(on_global_table, operation)) {
        return same(prefix, operation, global_table(scope, input.required("GlobalTableName")));
    }
    if (operation == "GetRecords") {
        return same(prefix, operation, shard_iterator_stream(input.required("ShardIterator")));
    }
    if (listed(on_everything, operation)) return same(prefix, operation, "*");
    if (operation == "BatchGetItem" || operation == "BatchWriteItem") {
        return batch(operation, scope, input);
    }
    if (operation == "TransactGetItems" || operation == "TransactWriteItems") {
        return transaction(scope, input);
    }
    if (operation == "ExecuteStatement") return statements(scope, input.required("Statement"));
    if (operation == "BatchExecuteStatement") return statement_list(scope, input, "Statements");
    if (operation == "ExecuteTransaction") return statement_list(scope, input, "TransactStatements");
    // No value means an unknown operation, which differs from the empty list that a known one can
    // give.
    return std::nullopt;
}

}  // namespace quoravin::routes::dynamodb::actions
