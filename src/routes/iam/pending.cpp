#include "routes/iam/pending.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace quoravin::routes::iam::pending {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view reports[] = {"GenerateServiceLastAccessedDetails",
                                        "GetServiceLastAccessedDetails",
                                        "GetServiceLastAccessedDetailsWithEntities"};

struct Table {
    const char* label;
    Names names;
};

Table table(Area area) {
    switch (area) {
        case Area::Reports:
            return {"service last-accessed report", reports};
    }
    return {"unknown", {}};
}

}  // namespace

Outcome route(Area area, std::string_view action) {
    const auto [label, names] = table(area);
    if (std::find(names.begin(), names.end(), action) == names.end()) return std::nullopt;
    throw AwsError("NotImplemented",
                   "IAM " + std::string(label) + " actions are not implemented yet", 501);
}

}  // namespace quoravin::routes::iam::pending
