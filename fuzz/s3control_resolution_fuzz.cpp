// Feeds arbitrary references (Host values, bucket segments, ARNs) through the normalisation of
// access point references (also as the hosts SDKs send ARNs to on an endpoint URL) and the
// index of a small fixed state, and arbitrary texts to the access point listing's token reader.
// A found record must carry the reference in one of its forms; an MRAP host form is a prefix of
// the reference without ":"; a token either fails with its own refusal or names the position it
// was made for.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/s3control/state.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/mrap/host.hpp"
#include "services/s3control/resolution.hpp"

namespace control = quoravin::services::s3control;
namespace state = quoravin::models::s3control;
using nlohmann::json;

namespace {

std::shared_ptr<const control::resolution::Index> fixed_index() {
    state::ControlState made;
    for (const auto* name : {"pics", "logs", "outpost"}) {
        json record{{"Name", name},
                    {"Region", "us-east-1"},
                    {"Bucket", "media"},
                    {"Alias", std::string(name) + "-00000000000040008000000000000001-s3alias"},
                    {"AccessPointArn",
                     std::string("arn:aws:s3:us-east-1:000000000000:accesspoint/") + name}};
        if (std::string_view(name) == "outpost") record["OutpostId"] = "op-01234567890123456";
        made[state::Member::access_points].insert_or_assign(std::string("us-east-1/") + name,
                                                            state::record(std::move(record)));
    }
    made[state::Member::object_lambda].insert_or_assign(
        "us-east-1/lambda",
        state::record({{"Name", "lambda"},
                       {"Region", "us-east-1"},
                       {"ObjectLambdaAccessPointArn",
                        "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/lambda"},
                       {"Alias", {{"Value", "lambda-0000000000000000000000000000ab--ol-s3"}}}}));
    return std::make_shared<const control::resolution::Index>(
        std::make_shared<const state::ControlState>(std::move(made)), "000000000000");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto index = fixed_index();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto forms = control::resolution::forms(input);
    if (forms.host.size() > input.size() || forms.short_form.size() > forms.host.size()) {
        __builtin_trap();
    }
    if (control::resolution::may_name_access_point(forms)) {
        if (const auto place = index->find(forms)) {
            if (index->state()->find(place->member, place->key) == nullptr) __builtin_trap();
        }
    }

    // The host an SDK sends an access point ARN to on an endpoint URL stands for an AWS
    // access point host whose first label is the input's own.
    if (const auto aws_host = control::resolution::endpoint_url_host(input, "us-east-1")) {
        const auto label = aws_host->substr(0, aws_host->find('.'));
        if (!input.starts_with(label + ".") ||
            !aws_host->ends_with(".s3-accesspoint.us-east-1.amazonaws.com")) {
            __builtin_trap();
        }
        if (const auto place = index->find(control::resolution::forms(*aws_host))) {
            if (index->state()->find(place->member, place->key) == nullptr) __builtin_trap();
        }
    }

    const auto mrap_host = control::mrap::host_name(input);
    if (!input.starts_with(mrap_host) || mrap_host.find(':') != std::string::npos) {
        __builtin_trap();
    }

    const json binding{{"bucket", nullptr}, {"ol", false}, {"region", "us-east-1"}};
    try {
        const auto last =
            control::access_points::listing_position(json(std::string(input)), binding);
        if (!last || last->empty()) __builtin_trap();
    } catch (const quoravin::models::error::AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
    // A token the listing writes reads back as the key it was made for (a key that is not
    // UTF-8 cannot be written as JSON).
    std::string written;
    try {
        written = quoravin::models::base64::encode_url(
            json{{"binding", binding}, {"last", std::string(input)}}.dump());
    } catch (const json::exception&) {
        return 0;
    }
    try {
        if (control::access_points::listing_position(json(written), binding) !=
            std::string(input)) {
            __builtin_trap();
        }
    } catch (const quoravin::models::error::AwsError&) {
        // Only an empty key is refused ("Missing last").
        if (!input.empty()) __builtin_trap();
    }
    return 0;
}
