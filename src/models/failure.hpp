// Failure: a mode or start-up step that could not be carried out, shown to the user by its text
// alone ("quoravin: " and the text on standard error, exit status 1). A plain value; the console,
// the UI, the updater and the assembly all throw it, so it sits below all of them.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace quoravin::models {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

// The operating system's text for the errno value `code`.
inline std::string os_error(int code) { return std::generic_category().message(code); }

}  // namespace quoravin::models

namespace quoravin {
using models::Failure;
using models::os_error;
}  // namespace quoravin
