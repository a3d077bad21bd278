// S3-style test requests written as one line, "METHOD /path?query", the way the S3 tables of
// the tests read. Query pairs are split on "&" and the first "=" and kept as written (no
// decoding); a name without "=" has an empty value. For tests only.
#pragma once

#include <map>
#include <string>

#include "models/request.hpp"

namespace quoravin::test_support {

inline models::request::AwsRequest request(const std::string& line,
                                           const std::map<std::string, std::string>& headers = {},
                                           std::string body = {}) {
    models::request::AwsRequest call;
    call.service = models::request::ServiceName("s3");
    call.request_id = "req-1";
    const auto space = line.find(' ');
    call.method = line.substr(0, space);
    auto target = line.substr(space + 1);
    const auto mark = target.find('?');
    call.path = target.substr(0, mark);
    if (mark != std::string::npos) {
        auto query = target.substr(mark + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            auto end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            auto pair = query.substr(start, end - start);
            auto equals = pair.find('=');
            if (!pair.empty()) {
                call.query.emplace_back(pair.substr(0, equals), equals == std::string::npos
                                                                    ? std::string()
                                                                    : pair.substr(equals + 1));
            }
            start = end + 1;
        }
    }
    for (const auto& [name, value] : headers) call.headers[name] = value;
    call.body = std::move(body);
    return call;
}

}  // namespace quoravin::test_support
