/*
 * Fills a string of the requested length from the operating system's random source and throws when
 * that source reports failure, so partly filled bytes never reach a caller.
 */
#include "services/iam/credentials/secret_source.hpp"

#include <span>

#include "clients/catalog/os_random.hpp"
#include "models/error.hpp"

namespace quoravin::services::iam::credentials {

std::string OsSecrets::bytes(std::size_t count) const {
    std::string out(count, '\0');
    const std::span<unsigned char> buffer(reinterpret_cast<unsigned char*>(out.data()), count);
    // A failed draw has to stop here: `out` starts as zero bytes, and returning it would hand out
    // a predictable secret.
    if (!clients::catalog::os_random(buffer)) {
        throw AwsError("InternalFailure", "Credential entropy unavailable", 500);
    }
    return out;
}

}  // namespace quoravin::services::iam::credentials
