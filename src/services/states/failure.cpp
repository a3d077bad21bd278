/*
 * Builds the what() text in the base before both strings are moved into members.
 */
#include "services/states/failure.hpp"

namespace quoravin::services::states::failure {

StateError::StateError(std::string error, std::string cause)
    : std::runtime_error(error + ": " + cause), error(std::move(error)), cause(std::move(cause)) {}

}  // namespace quoravin::services::states::failure
