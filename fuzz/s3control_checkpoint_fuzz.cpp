// Feeds arbitrary bytes to S3 Control's checkpoint reader as the stored document's text, told of
// the members the text repeats, and, from the same bytes, to its log-record replay. A load either
// refuses with "InternalFailure" and one of the catalog's two messages or gives a state whose
// document reads back to the same state; a replay either refuses the same way or applies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3control/book.hpp"

namespace {

using quoravin::AwsError;
using quoravin::services::s3control::Book;

void refused_as_catalog(const AwsError& error) {
    if (error.code != "InternalFailure" ||
        (error.message != "S3 Control catalog is corrupt" &&
         error.message != "S3 Control catalog schema or account mismatch")) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Book book("123456789012");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json document;
    std::vector<std::string> repeated;
    try {
        quoravin::models::json::ReadOptions options;
        options.repeated_members = &repeated;
        document = quoravin::models::json::parse(text, options);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        const auto state = book.load(document, repeated);
        const auto again = book.load(book.document(state), {});
        if (quoravin::services::s3control::state_value(again) !=
            quoravin::services::s3control::state_value(state)) {
            std::abort();
        }
    } catch (const AwsError& error) {
        refused_as_catalog(error);
    }
    try {
        Book::State state;
        Book::replay(state, document);
    } catch (const AwsError& error) {
        refused_as_catalog(error);
    }
    return 0;
}
