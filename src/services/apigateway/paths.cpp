/*
 * Checks path parts character by character and joins or compares paths as plain text, keeping
 * nothing between calls.
 */
#include "services/apigateway/paths.hpp"

#include "models/error.hpp"

namespace quoravin::services::apigateway::resources {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Holds for the empty text too, so validate_part tests for emptiness itself.
bool is_literal(std::string_view part) {
    for (const char c : part) {
        if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool is_variable_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!is_ascii_alnum(c) && c != '_') return false;
    }
    return true;
}

}  // namespace

void validate_part(std::string_view part) {
    if (!part.empty() && is_literal(part)) return;
    // The empty text gets this far, so the size test must come before front() and back(), which
    // need a character to read.
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
        auto name = part.substr(1, part.size() - 2);
        // Only one "+" is dropped: "{a++}" leaves "a+", which is no name, and "{+}" leaves
        // nothing.
        if (!name.empty() && name.back() == '+') name.remove_suffix(1);
        if (is_variable_name(name)) return;
    }
    throw AwsError("BadRequestException", "Invalid pathPart", 400);
}

bool is_variable(std::string_view part) { return part.starts_with('{'); }

bool is_greedy(std::string_view part) { return part.size() >= 2 && part.ends_with("+}"); }

std::string child_path(std::string_view parent_path, std::string_view part) {
    while (parent_path.ends_with('/')) parent_path.remove_suffix(1);
    std::string path(parent_path);
    path += '/';
    path += part;
    return path;
}

bool within(std::string_view path, std::string_view root) {
    // The index is in range, because a path that starts with root and differs from it in size is
    // longer.
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace quoravin::services::apigateway::resources
