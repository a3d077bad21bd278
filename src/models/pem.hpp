// Reading the RFC 7468 textual encoding: the sections of a PEM text, each with its label and
// the decoded bytes, in text order. The decoder is OpenSSL's, which skips any text outside the
// sections; callers that must refuse such text check the framing themselves. Stateless
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::models::pem {

struct Section {
    std::string label;
    std::string der;
};

// Every section of `text`; nothing when a section is malformed (bad base64, no end line, a
// label that does not match). A text without any section gives an empty list.
std::optional<std::vector<Section>> sections(std::string_view text);

// The first section of `text` and the text that follows its end line; nothing when there is no
// readable section.
struct First {
    Section section;
    std::string_view rest;
};
std::optional<First> first_section(std::string_view text);

// The PEM text of `der` under `label`: base64 in lines of 64 characters, line-feed ends.
std::string encode(std::string_view label, std::string_view der);

}  // namespace quoravin::models::pem
