/*
 * Quotes every field, even an empty one, so commas and line breaks need no escape: a"b becomes
 * "a""b", and an empty value becomes "".
 */
#include "models/csv_field.hpp"

namespace quoravin::models {

void append_csv_field(std::string& out, std::string_view value) {
    out.push_back('"');
    for (const char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string csv_field(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    append_csv_field(out, value);
    return out;
}

}  // namespace quoravin::models
