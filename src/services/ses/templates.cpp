#include "services/ses/ses.hpp"

namespace quoravin::services::ses {

// The template operations come with their family; until then the dispatch knows none.
std::span<const Arm> template_arms() { return {}; }

}  // namespace quoravin::services::ses
