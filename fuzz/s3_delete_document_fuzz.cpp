// Feeds arbitrary bytes to the multi-object delete's readers: as the `Delete` document the
// gateway and the delete both read, and as the gateway's denied-deletes header. Every outcome is
// a list within the item bound or a refusal: 400 for the document, 500 "Invalid deletion
// authorization" for the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/xml_reader.hpp"
#include "refusal_allowed.hpp"
#include "routes/s3/objects.hpp"
#include "services/s3/delete_items.hpp"

namespace delete_items = quoravin::services::s3::delete_items;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusal_allowed([&] {
        const auto document = quoravin::models::xml_reader::read(text);
        if (!document) return;
        const auto items = delete_items::items(*document);
        if (items.size() > delete_items::max_items) std::abort();
        for (const auto& item : items) {
            if (item.version_id && item.version_id->empty()) std::abort();
        }
    });
    try {
        const auto denied = quoravin::routes::s3::objects::denied_deletes(std::string(text));
        if (denied.size() > size) std::abort();
    } catch (const quoravin::AwsError& error) {
        if (error.status != 500 || error.message != "Invalid deletion authorization") std::abort();
    }
    return 0;
}
