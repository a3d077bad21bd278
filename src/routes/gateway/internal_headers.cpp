#include "routes/gateway/internal_headers.hpp"

namespace quoravin::routes::gateway {

bool internal_header(std::string_view lower_name) {
    return lower_name.starts_with(internal_header_prefix) && lower_name != source_region_header;
}

void strip_internal_headers(std::map<std::string, std::string, std::less<>>& headers) {
    // The names are ordered, so the internal ones sit together from the prefix on.
    auto it = headers.lower_bound(internal_header_prefix);
    while (it != headers.end() && std::string_view(it->first).starts_with(internal_header_prefix)) {
        it = internal_header(it->first) ? headers.erase(it) : std::next(it);
    }
}

}  // namespace quoravin::routes::gateway
