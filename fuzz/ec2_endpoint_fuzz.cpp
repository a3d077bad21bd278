// Feeds arbitrary query strings and form bodies (split at the first NUL) to the EC2 endpoint
// over an in-memory service holding a few tagged resources (no machine host: launches and starts
// are refused by its check, and the jobs of the other instance actions are dropped), and to the
// IAM targets of the same request: the endpoint always answers with an EC2 reply (200, 400 or 500, XML), and the
// targets either name targets or refuse with an AwsError; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "models/query.hpp"
#include "routes/ec2/ec2_endpoint.hpp"
#include "routes/ec2/permissions.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ids/id_source.hpp"

namespace {

using namespace quoravin;
namespace ec2 = services::ec2;

const Region east("us-east-1");

// Drops every job it is given: the fuzzer exercises the requests, not the machine work.
class Discard final : public services::background::Background {
  public:
    void submit(services::background::Work) override {}
};

std::shared_ptr<ec2::Ec2> service() {
    auto out =
        std::make_shared<ec2::Ec2>("123456789012", RegionCatalog({east, Region("eu-west-2")}),
                                   std::map<std::string, std::string>{{"ami-debian", "debian/12"}},
                                   std::make_shared<services::ids::SequentialIds>(),
                                   std::make_shared<services::clock::ManualClock>());
    ec2::MachineSettings settings;
    settings.jobs = std::make_shared<Discard>();
    out->with_machines(nullptr, std::move(settings));
    out->ledger()->update(east, [](ec2::ledger::Editor& editor) {
        ec2::ledger::Vpc vpc;
        vpc.id = "vpc-1";
        vpc.tags = {{"Name", "net"}, {"env", "dev"}};
        editor.insert_new<ec2::ledger::Vpc>(vpc.id, vpc);
        ec2::ledger::Instance instance;
        instance.id = "i-1";
        instance.vpc_id = "vpc-1";
        instance.tags = {{"Name", "web"}};
        editor.insert_new<ec2::ledger::Instance>(instance.id, instance);
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ec2_service = service();
    static const routes::ec2::Ec2Endpoint endpoint(ec2_service);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    AwsRequest request;
    request.region = east;
    request.method = "POST";
    request.path = "/";
    request.request_id = "fuzz";
    request.query = models::query::decode_form(input.substr(0, split));
    if (split != std::string_view::npos) {
        const auto body = input.substr(split + 1);
        request.body = std::string(body);
        request.headers["content-type"] = "application/x-www-form-urlencoded";
    }
    try {
        (void)routes::ec2::permissions::targets(ec2_service->account(), request);
    } catch (const AwsError&) {
    }
    const auto reply = endpoint.respond(request);
    if (reply.status != 200 && reply.status != 400 && reply.status != 500) __builtin_trap();
    return 0;
}
