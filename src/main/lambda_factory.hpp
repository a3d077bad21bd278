// The Lambda factory: builds the one Lambda service of the installation. Functions live in memory
// only, so the code tree below "lambda" in the data directory is removed first: nothing in it
// belongs to a function any more, and it would otherwise grow with every restart. Runs once
// during assembly.
#pragma once

#include <memory>

namespace quoravin {

struct Foundation;

namespace services::lambda {
class Lambda;
}

// Throws Failure with the text that ends the start.
std::shared_ptr<services::lambda::Lambda> lambda(const Foundation& foundation);

}  // namespace quoravin
