// rendered: the XML text of the nodes an IAM route answers with, in order, for the route tests'
// comparisons. For tests only; a pure function.
#pragma once

#include <string>
#include <vector>

#include "models/xml.hpp"

namespace quoravin::test_support {

inline std::string rendered(const std::vector<models::xml::XmlNode>& nodes) {
    std::string out;
    for (const auto& node : nodes) out += node.render();
    return out;
}

}  // namespace quoravin::test_support
