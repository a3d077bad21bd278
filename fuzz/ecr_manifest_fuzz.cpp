// Manifests and registry answers come from clients and from the registry as they are: the
// readers of image details, of a pushed manifest's media type and of the registry's tag lists,
// refusals and content types must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/client_error.hpp"
#include "clients/registry/http_registry.hpp"
#include "models/ecr/digest.hpp"
#include "models/error.hpp"
#include "services/ecr/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace images = quoravin::services::ecr::images;
    namespace registry = quoravin::clients::registry;
    const quoravin::models::ecr::Manifest manifest{quoravin::models::ecr::ImageDigest::of(text),
                                                   "application/vnd.oci.image.manifest.v1+json",
                                                   text};
    (void)images::detail_of(manifest);
    for (const bool given : {false, true}) {
        quoravin::models::ecr::NewImage image{text, std::nullopt, std::nullopt, std::nullopt};
        if (given) image.manifest_media_type = "application/vnd.oci.image.index.v1+json";
        try {
            (void)images::media_type_of(image);
        } catch (const quoravin::AwsError&) {
        }
    }
    try {
        (void)registry::read_tags(text);
    } catch (const quoravin::clients::ClientError&) {
    }
    (void)registry::rejection(text);
    (void)registry::media_type_of(text);
    return 0;
}
