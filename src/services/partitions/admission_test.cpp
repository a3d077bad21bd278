/*
 * Drives ClientAdmission against a real registry and caller resolver, with stubs only for the
 * background runner, the clock and the workload lookup. The fixture sets up one drop and one hold
 * partition that share us-west-2, and the tests read the refusals back through the registry's own
 * counters. One test runs a table of callers and compares the answers and the totals; the other
 * checks that requests ending in an error leave both counters at zero.
 */
#include "services/partitions/admission.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::services::partitions::admission {
namespace {

// Discards whatever is submitted. Admission only asks the registry and counts, so no test here
// depends on work being run.
class NoBackground final : public background::Background {
  public:
    void submit(background::Work) override {}
};

// Knows a single access key, so a request signed with any other key can't be placed by its
// workload session.
class OneWorkload final : public invocation::WorkloadRegions {
  public:
    std::optional<Region> region(std::string_view access_key_id) const override {
        if (access_key_id == "ASIAWORKLOAD") return Region("eu-west-1");
        return std::nullopt;
    }
};

// Puts key, date, region, service and "aws4_request" into the credential, in that order. The
// default key is one OneWorkload doesn't know, so such a caller needs a header or an address to be
// placed.
models::raw_call::RawCall signed_call(std::string service, std::string region,
                                     std::string key = "AKIDEXAMPLE") {
    models::raw_call::RawCall call;
    call.method = "GET";
    call.path = "/";
    call.add_header("authorization", "AWS4-HMAC-SHA256 Credential=" + key + "/20260101/" + region +
                                         "/" + service +
                                         "/aws4_request, SignedHeaders=host, Signature=00");
    return call;
}

// STS, which partitions never separate from its callers, and a global service.
models::service::ServiceRegistry unpartitioned_services() {
    models::service::ServiceRegistry services;
    models::service::ServiceDescriptor sts;
    sts.name = "sts";
    sts.unpartitioned = true;
    services.add(std::move(sts));
    models::service::ServiceDescriptor zones;
    zones.name = "route53";
    zones.global = true;
    services.add(std::move(zones));
    return services;
}

// The members below are initialised before the constructor body runs, so the registry exists by
// the time the partitions are created.
class AdmissionTest : public ::testing::Test {
  protected:
    AdmissionTest() {
        // us-east-1 and eu-west-1 are each cut off from us-west-2 but not from each other, which
        // leaves one pair for the case without a partition.
        partitions->create("us-east-1", "us-west-2", PartitionMode::Drop);
        partitions->create("eu-west-1", "us-west-2", PartitionMode::Hold);
    }

    std::optional<models::ip_network::IpNetwork> peer(std::string_view text) {
        return models::ip_network::address(text);
    }

    // list is ordered by pair and not by creation: index 0 is eu-west-1/us-west-2, although it was
    // created second, and index 1 is us-east-1/us-west-2.
    std::uint64_t blocked(std::size_t index) {
        return partitions->list().at(index).blocked_requests;
    }

    // The order of these three members matters: partitions is built from regions, and admission
    // from both.
    RegionCatalog regions{{Region("us-east-1"), Region("us-west-2"), Region("eu-west-1")}};
    std::shared_ptr<Partitions> partitions = std::make_shared<Partitions>(
        regions, std::make_shared<clock::ManualClock>(), std::make_shared<NoBackground>());
    ClientAdmission admission{
        caller::CallerRegion(regions, sources::SourceMap({{"10.0.0.0/8", "us-east-1"}}, regions),
                             std::make_shared<OneWorkload>()),
        partitions, unpartitioned_services()};
};

TEST_F(AdmissionTest, RefusesCallersOnTheOtherSideOfAPartitionAndCountsThem) {
    struct Case {
        const char* name;
        models::raw_call::RawCall call;
        const char* peer;
        Admission expected;
    };
    auto declared = [](std::string service, std::string region, std::string from) {
        auto call = signed_call(std::move(service), std::move(region));
        call.add_header("x-quoravin-source-region", from);
        return call;
    };
    models::raw_call::RawCall presigned;
    presigned.method = "GET";
    presigned.query = {{"X-Amz-Credential", "AKID/20260101/us-west-2/s3/aws4_request"}};
    // Declares a region and later gets a mapped address too, yet must pass, because check returns
    // before it looks at either when there is no credential.
    models::raw_call::RawCall unsigned_call;
    unsigned_call.method = "GET";
    unsigned_call.add_header("x-quoravin-source-region", "us-east-1");
    const Case cases[] = {
        {"declared region, drop partition", declared("sqs", "us-west-2", "us-east-1"), nullptr,
         Admission::Blocked},
        {"declared region, hold partition", declared("sqs", "us-west-2", "eu-west-1"), nullptr,
         Admission::Blocked},
        {"same region", declared("sqs", "us-west-2", "us-west-2"), nullptr, Admission::Admitted},
        {"no partition between", declared("sqs", "eu-west-1", "us-east-1"), nullptr,
         Admission::Admitted},
        {"unpartitioned service", declared("sts", "us-west-2", "us-east-1"), nullptr,
         Admission::Admitted},
        {"global service", declared("route53", "us-west-2", "us-east-1"), nullptr,
         Admission::Admitted},
        {"header wins over address", declared("sqs", "us-west-2", "us-west-2"), "10.0.0.9",
         Admission::Admitted},
        {"source address", signed_call("sqs", "us-west-2"), "::ffff:10.0.0.9", Admission::Blocked},
        {"address outside every block", signed_call("sqs", "us-west-2"), "127.0.0.1",
         Admission::Admitted},
        {"workload session", signed_call("sqs", "us-west-2", "ASIAWORKLOAD"), nullptr,
         Admission::Blocked},
        {"unknown caller", signed_call("sqs", "us-west-2"), nullptr, Admission::Admitted},
        {"presigned, from the address", presigned, "10.1.1.1", Admission::Blocked},
        {"unsigned", unsigned_call, "10.1.1.1", Admission::Admitted},
    };
    std::uint64_t expected_blocked = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(admission.check(c.call, c.peer ? peer(c.peer) : std::nullopt), c.expected)
            << c.name;
        if (c.expected == Admission::Blocked) ++expected_blocked;
    }
    // Five cases expect Blocked: two on the hold partition and three on the drop partition.
    // Comparing the sum as well as one counter shows that each refusal is counted once and on its
    // own pair.
    EXPECT_EQ(blocked(0) + blocked(1), expected_blocked);
    EXPECT_EQ(blocked(0), 2u) << "eu-west-1/us-west-2: hold header and workload session";
}

TEST_F(AdmissionTest, BadCredentialsAndUnknownSourceRegionsAreErrorsThatCountNothing) {
    // The scope itself is valid, so the error can only come from the declared region.
    auto unknown = signed_call("sqs", "us-east-1");
    unknown.add_header("x-quoravin-source-region", "mars-1");
    // The header is present but holds no "Credential=", so the request isn't treated as unsigned
    // and reaches the scope parser.
    models::raw_call::RawCall no_credential;
    no_credential.add_header("authorization", "AWS4-HMAC-SHA256 Signature=00");
    // Three parts, "AKID", "x" and "y", instead of the five that signed_call writes.
    models::raw_call::RawCall short_credential;
    short_credential.add_header("authorization", "AWS4-HMAC-SHA256 Credential=AKID/x/y");
    struct Case {
        models::raw_call::RawCall call;
        const char* code;
        std::uint16_t status;
    } cases[] = {
        {unknown, "InvalidSourceRegion", 400},
        {no_credential, "MissingAuthenticationToken", 403},
        {short_credential, "IncompleteSignature", 403},
    };
    for (const auto& c : cases) {
        try {
            admission.check(c.call, std::nullopt);
            ADD_FAILURE() << "admitted: " << c.code;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.status, c.status);
        }
    }
    // The loop has already shown that this call throws, so only the message is compared here.
    try {
        admission.check(unknown, std::nullopt);
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Unknown source region 'mars-1'");
    }
    // The errors leave check before note_blocked is reached.
    EXPECT_EQ(blocked(0) + blocked(1), 0u);
}

}  // namespace
}  // namespace quoravin::services::partitions::admission
