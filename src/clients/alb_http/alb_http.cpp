/*
 * Decides which headers may cross a hop by checking a name against a fixed table, then against
 * each comma-separated token of the message's Connection value, ignoring ASCII case in both.
 */
#include "clients/alb_http/alb_http.hpp"

#include <array>

#include "models/aws/text.hpp"

namespace quoravin::clients::alb_http {

namespace {

// The fixed hop-by-hop names; "content-length" is among them because each hop frames its own body.
constexpr std::array<std::string_view, 9> hop_by_hop = {
    "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
    "trailer",    "transfer-encoding", "upgrade", "content-length",
};

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, so the result does not depend on the locale and bytes above 127 must
        // match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool end_to_end(std::string_view name, std::optional<std::string_view> connection) {
    for (const auto fixed : hop_by_hop) {
        if (same_name(name, fixed)) return false;
    }
    if (!connection) return true;
    std::string_view rest = *connection;
    while (true) {
        const auto comma = rest.find(',');
        // On the last piece comma is npos, which substr clamps to what remains. Trimming makes
        // "close, X-Trace" match x-trace, and the empty piece in "a,,b" is skipped.
        const auto piece = models::aws::trim(rest.substr(0, comma), " \t");
        if (!piece.empty() && same_name(piece, name)) return false;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace quoravin::clients::alb_http
