/*
 * Compares whole ARN texts, so a change to the partition, the field order or a separator shows up
 * here. The image row matters most: with no account, its ARN still keeps both colons around the
 * blank field.
 */
#include "models/ec2/arns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::ec2 {
namespace {

TEST(Ec2Arns, TextsOfTheResources) {
    const struct {
        std::string arn;
        std::string expected;
    } cases[] = {
        {resource_arn("us-east-1", "000000000000", "subnet", "subnet-0a1b"),
         "arn:aws:ec2:us-east-1:000000000000:subnet/subnet-0a1b"},
        {resource_arn("eu-west-1", "123456789012", "vpc", "vpc-1"),
         "arn:aws:ec2:eu-west-1:123456789012:vpc/vpc-1"},
        {instance_arn("us-east-1", "000000000000", "i-0123456789abcdef0"),
         "arn:aws:ec2:us-east-1:000000000000:instance/i-0123456789abcdef0"},
        {image_arn("us-west-2", "ami-0abc"), "arn:aws:ec2:us-west-2::image/ami-0abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.arn, c.expected);
}

}  // namespace
}  // namespace quoravin::models::ec2
