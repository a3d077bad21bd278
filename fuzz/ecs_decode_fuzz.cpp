// Feeds arbitrary bytes as a request body to the ECS body reader and, when it reads, to every
// decoder of the request members, and the decoded definition's containers to the reply encoder.
// A body that does not read is a "SerializationException" (400); every decoder's refusal is an
// "InvalidParameterException" (400); the decoders that never fail never throw; each container's
// form keeps the members the client sent that the record does not set; the definition's size and
// the bytes it holds are measured without failing, and its validation refuses only with
// "ClientException" (400).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "models/error.hpp"
#include "routes/ecs/decode.hpp"
#include "routes/ecs/encode.hpp"
#include "services/ecs/catalog/catalog.hpp"

namespace decode = quoravin::routes::ecs::decode;
namespace encode = quoravin::routes::ecs::encode;
namespace catalog = quoravin::services::ecs::catalog;

namespace {

template <class Step>
void refused_as_invalid(Step step) {
    try {
        step();
    } catch (const quoravin::AwsError& error) {
        if (error.code != "InvalidParameterException" || error.status != 400) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nlohmann::json body;
    try {
        body = decode::body(bytes);
    } catch (const quoravin::AwsError& error) {
        if (error.code != "SerializationException" || error.status != 400) __builtin_trap();
        return 0;
    }
    refused_as_invalid([&] { decode::new_service(body); });
    refused_as_invalid([&] { decode::service_update(body); });
    refused_as_invalid([&] { decode::task_request(body); });
    refused_as_invalid([&] { decode::required(body, "cluster"); });
    refused_as_invalid([&] {
        const auto definition = decode::task_definition(body);
        for (const auto& container : definition.container_definitions) {
            const auto form = encode::container_definition(container);
            for (const auto& [name, value] : container.submitted) {
                if (!form.contains(name)) __builtin_trap();
            }
        }
        catalog::definition_size(definition);
        if (catalog::held_bytes(definition) == 0) __builtin_trap();
        try {
            catalog::validate(definition);
        } catch (const quoravin::AwsError& error) {
            if (error.code != "ClientException" || error.status != 400) __builtin_trap();
        }
    });
    decode::task_filter(body);
    decode::tags(body);
    decode::environment(body);
    decode::strings(body, "clusters");
    decode::integer(body, "count");
    decode::boolean(body, "force");
    if (body.is_object()) {
        if (const auto found = body.find("containerDefinitions");
            found != body.end() && found->is_array()) {
            for (const auto& element : *found) decode::container_definition(element);
        }
    }
    return 0;
}
