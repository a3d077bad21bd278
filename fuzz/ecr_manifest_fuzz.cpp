// Manifests and registry answers come from clients and from the registry as they are: the
// readers of image details, of a pushed manifest's media type and of the registry's tag lists,
// refusals and content types must take any bytes. A detail keeps the manifest's digest and media
// type and has no tags; a given media type is returned as given whenever the manifest is JSON.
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
    const auto detail = images::detail_of(manifest);
    if (detail.image_digest != manifest.digest || detail.manifest_media_type != manifest.media_type ||
        !detail.image_tags.empty()) {
        __builtin_trap();
    }
    const std::string given = "application/vnd.oci.image.index.v1+json";
    quoravin::models::ecr::NewImage image{text, given, std::nullopt, std::nullopt};
    bool json = true;
    try {
        if (images::media_type_of(image) != given) __builtin_trap();
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) __builtin_trap();
        json = false;
    }
    image.manifest_media_type.reset();
    try {
        (void)images::media_type_of(image);
    } catch (const quoravin::AwsError& error) {
        // Without a given type only the media type can be missing, never the JSON become wrong.
        if (error.status != 400 || (json && error.message.find("Invalid JSON") != std::string::npos)) {
            __builtin_trap();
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
