#include "routes/gateway/raw_call.hpp"

#include "models/query.hpp"
#include "routes/server/message.hpp"

namespace quoravin::routes::gateway {
namespace {

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

}  // namespace

RawCall raw_call_from_head(const server::HttpRequest& http) {
    RawCall call;
    call.method = http.method;
    call.path = std::string(http.path());
    call.query = models::query::decode_form(http.query());
    for (const auto& [name, value] : http.headers) {
        if (visible_ascii(value)) call.add_header(name, value);
    }
    return call;
}

}  // namespace quoravin::routes::gateway
