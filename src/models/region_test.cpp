/*
 * Pins down which names is_region_name accepts and how RegionCatalog words its list of regions.
 * The name test runs one table of names that must pass and one of names that must fail, and the
 * listing test covers one, two and three regions. No fixture or shared state is involved, so the
 * tests can run in any order.
 */
#include "models/region.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::region {
namespace {

TEST(RegionName, EveryRegionOfThePartitionIsOneAndNothingElse) {
    // The regions the AWS SDKs list for the standard partition, and names from elsewhere.
    const char* regions[] = {
        "af-south-1",     "ap-east-1",      "ap-east-2",      "ap-northeast-1", "ap-northeast-2",
        "ap-northeast-3", "ap-south-1",     "ap-south-2",     "ap-southeast-1", "ap-southeast-2",
        "ap-southeast-3", "ap-southeast-4", "ap-southeast-5", "ap-southeast-6", "ap-southeast-7",
        "ca-central-1",   "ca-west-1",      "eu-central-1",   "eu-central-2",   "eu-north-1",
        "eu-south-1",     "eu-south-2",     "eu-west-1",      "eu-west-2",      "eu-west-3",
        "il-central-1",   "me-central-1",   "me-south-1",     "mx-central-1",   "sa-east-1",
        "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",      "us-west-12"};
    // The name is streamed into the message because the expectation alone would not tell which
    // entry of the loop failed. "us-west-12" shows that the number may have several digits.
    for (const char* name : regions) EXPECT_TRUE(is_region_name(name)) << name;
    // Each entry breaks some part of the form: "us-east" has no second hyphen, "us-east-" no
    // number, "us-east-01" a leading zero, "us--1" an empty direction, and "us-gov-west-1" has
    // "gov" where a direction belongs.
    const char* others[] = {"mars-1",        "",           "us-east",        "us-east-",
                            "us-east-01",    "us-east-1 ", " us-east-1",     "US-EAST-1",
                            "us-East-1",     "us-esat-1",  "eu-west-1a",     "us-east-1-1",
                            "us--1",         "-east-1",    "cn-north-1",     "us-gov-west-1",
                            "us-iso-east-1", "aws-global", "eusc-de-east-1", "us-east-x"};
    for (const char* name : others) EXPECT_FALSE(is_region_name(name)) << name;
}

TEST(RegionCatalog, ListsItsRegionsForARefusal) {
    EXPECT_EQ(RegionCatalog({Region("us-east-1")}).listing(), "us-east-1");
    EXPECT_EQ(RegionCatalog({Region("us-east-1"), Region("eu-west-1")}).listing(),
              "us-east-1 or eu-west-1");
    // Three is the smallest count that shows both separators.
    EXPECT_EQ(
        RegionCatalog({Region("us-east-1"), Region("us-west-2"), Region("eu-west-1")}).listing(),
        "us-east-1, us-west-2 or eu-west-1");
}

}  // namespace
}  // namespace quoravin::models::region
