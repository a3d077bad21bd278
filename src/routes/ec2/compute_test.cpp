#include "routes/ec2/compute.hpp"

#include <gtest/gtest.h>

#include "clients/client_error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/ec2_replies.hpp"
#include "test_support/ec2_routers.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ec2::compute {
namespace {

namespace t = test_support::ec2;
using models::ec2::keys::KeyKind;
using models::query::Pairs;

const Region east("us-east-1");

class ToyKeys final : public clients::ssh_keys::SshKeys {
  public:
    clients::ssh_keys::KeyMaterial generate(KeyKind) override {
        return {"-----BEGIN RSA PRIVATE KEY-----\n", "ssh-rsa AAAAB3"};
    }
    std::string fingerprint(const std::string&, KeyKind) override { return "aa:bb"; }
};

class ComputeRouterTest : public ::testing::Test {
  protected:
    ComputeRouterTest() { ec2->with_ssh_keys(std::make_shared<ToyKeys>()); }

    // The rendered body of whichever router owns the action; "unhandled" when neither does.
    std::string answer(Pairs pairs) const {
        return t::compute_answer(*ec2, east, std::move(pairs));
    }

    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::milliseconds(1'700'000'000'789)));
    std::shared_ptr<services::ec2::Ec2> ec2 =
        route_tests::one_region_ec2(east, std::make_shared<services::ids::SequentialIds>(), clock);
};

TEST_F(ComputeRouterTest, KeyPairRepliesInEc2sOrder) {
    EXPECT_EQ(answer({{"Action", "CreateKeyPair"},
                      {"KeyName", "k1"},
                      {"KeyFormat", "pem"},
                      {"TagSpecification.1.ResourceType", "key-pair"},
                      {"TagSpecification.1.Tag.1.Key", "team"},
                      {"TagSpecification.1.Tag.1.Value", "blue"}}),
              "<keyName>k1</keyName><keyFingerprint>aa:bb</keyFingerprint>"
              "<keyMaterial>-----BEGIN RSA PRIVATE KEY-----\n</keyMaterial>"
              "<keyPairId>key-00000000000000001</keyPairId>"
              "<tagSet><item><key>team</key><value>blue</value></item></tagSet>");
    // The whole second of the creation, whatever its milliseconds were.
    const std::string item =
        "<item><keyPairId>key-00000000000000001</keyPairId><keyName>k1</keyName>"
        "<keyFingerprint>aa:bb</keyFingerprint><keyType>rsa</keyType>%s"
        "<createTime>2023-11-14T22:13:20.000Z</createTime>"
        "<tagSet><item><key>team</key><value>blue</value></item></tagSet></item>";
    const auto with = [&](const std::string& public_key) {
        auto text = item;
        text.replace(text.find("%s"), 2, public_key);
        return "<keySet>" + text + "</keySet>";
    };
    EXPECT_EQ(answer({{"Action", "DescribeKeyPairs"}}), with(""));
    EXPECT_EQ(answer({{"Action", "DescribeKeyPairs"}, {"IncludePublicKey", "true"}}),
              with("<publicKey>ssh-rsa AAAAB3</publicKey>"));
    EXPECT_EQ(answer({{"Action", "DeleteKeyPair"}, {"KeyName", "nope"}}), "<return>true</return>");
    EXPECT_EQ(answer({{"Action", "DeleteKeyPair"}, {"KeyPairId", "key-00000000000000001"}}),
              "<return>true</return><keyPairId>key-00000000000000001</keyPairId>");
    EXPECT_EQ(answer({{"Action", "DescribeKeyPairs"}}), "<keySet></keySet>");
    EXPECT_EQ(answer({{"Action", "DescribeKeyPair"}}), "unhandled");
}

TEST_F(ComputeRouterTest, ParameterRefusals) {
    const struct {
        Pairs pairs;
        std::string line;
    } cases[] = {
        {{{"Action", "CreateKeyPair"}},
         "MissingParameter: The request must contain the parameter KeyName"},
        {{{"Action", "CreateKeyPair"}, {"KeyName", "k"}, {"KeyType", "dsa"}},
         "InvalidParameterValue: Value (dsa) for parameter keyType is invalid. Valid values are "
         "rsa, ed25519."},
        {{{"Action", "CreateKeyPair"}, {"KeyName", ""}},
         "InvalidParameterValue: Value () for parameter keyName is invalid."},
        {{{"Action", "CreateKeyPair"}, {"KeyName", "k"}, {"KeyFormat", "PEM"}},
         "InvalidParameterValue: Invalid value for parameter KeyFormat: PEM is not supported; "
         "use pem"},
        {{{"Action", "ImportKeyPair"}, {"PublicKeyMaterial", "x"}},
         "MissingParameter: The request must contain the parameter KeyName"},
        {{{"Action", "ImportKeyPair"}, {"KeyName", "k"}},
         "MissingParameter: The request must contain the parameter PublicKeyMaterial"},
        {{{"Action", "DescribeKeyPairs"}, {"IncludePublicKey", "yes"}},
         "InvalidParameterValue: Invalid value for parameter IncludePublicKey: yes"},
        {{{"Action", "DeleteKeyPair"}},
         "MissingParameter: The request must contain the parameter KeyName"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(test_support::outcome_line([&] { return answer(c.pairs); }), c.line);
    }
}

TEST(ComputeRouter, WithoutAKeyToolCreatingIsAnInternalFailure) {
    const services::ec2::Ec2 ec2(t::ec2_account, RegionCatalog({east}), {},
                                 std::make_shared<services::ids::SequentialIds>(),
                                 std::make_shared<services::clock::ManualClock>());
    const call::Call call{east, models::query::QueryParams(Pairs{{"KeyName", "k"}})};
    EXPECT_EQ(test_support::refusal_of([&] { (void)route_async(ec2, "CreateKeyPair", call); }).code,
              "InternalFailure");
}

}  // namespace
}  // namespace quoravin::routes::ec2::compute
