// Placeholder until the listing pages land: the whole list as one page.
#include "services/s3files/pages.hpp"

namespace quoravin::services::s3files {

nlohmann::json page(const nlohmann::json&, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view, std::string_view) {
    return nlohmann::json{{std::string(member), std::move(items)}};
}

}  // namespace quoravin::services::s3files
