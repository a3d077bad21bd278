// The structure of a JSON text seen without parsing it: every character outside its strings, and
// each string's opening quote, in order. For bounds reckoned from the text before it is read; the
// text need not be valid. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quoravin::models::json {

// Calls `visit(c)` for each character of `text` outside a string, and for each string's opening
// '"' (its contents, escapes and closing quote are skipped), until `visit` answers false.
template <class Visit>
void visit_structure(std::string_view text, Visit&& visit) {
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') in_string = true;
        if (!visit(c)) return;
    }
}

}  // namespace quoravin::models::json
