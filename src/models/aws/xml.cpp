/*
 * Replaces markup characters with entities in one pass over the bytes. One flag, fixed by each
 * public function, decides whether quotes are replaced too.
 */
#include "models/aws/xml.hpp"

namespace quoravin::models::aws {

namespace {

// Both escapes: with `quotes`, the double quote and the apostrophe are written as entities too.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
    // Only the input is scanned, so the ampersand of an entity just written is not escaped again.
    // text must not view out, because appending may move its buffer.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += quotes ? "&quot;" : "\"";
                break;
            case '\'':
                out += quotes ? "&apos;" : "'";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) {
    append_escaped(out, text, true);
}

void append_xml_content_escaped(std::string& out, std::string_view text) {
    append_escaped(out, text, false);
}

std::string xml_escaped(std::string_view text) {
    std::string out;
    // Room for the unescaped length only; entities can still make the string grow.
    out.reserve(text.size());
    append_xml_escaped(out, text);
    return out;
}

}  // namespace quoravin::models::aws
