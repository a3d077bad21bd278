#include "clients/log_capture/chunks.hpp"

namespace quoravin::clients::log_capture {

std::vector<std::string_view> chunks(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t cut = at + max_piece;
        if (cut >= text.size()) {
            cut = text.size();
        } else {
            // Back to the first byte of the character the cut falls into; a text that is not
            // UTF-8 at all still advances by at least one byte.
            std::size_t back = cut;
            while (back > at && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
            cut = back > at ? back : cut;
        }
        pieces.push_back(text.substr(at, cut - at));
        at = cut;
    }
    return pieces;
}

}  // namespace quoravin::clients::log_capture
