#include "services/observability/registry/services.hpp"

namespace quoravin::services::observability::registry {

const std::vector<std::string_view>& services() {
    static const std::vector<std::string_view> names = {"monitoring",
                                                        "iam",
                                                        "sts",
                                                        "ec2",
                                                        "rds",
                                                        "ecs",
                                                        "dynamodb",
                                                        "kinesis",
                                                        "logs",
                                                        "events",
                                                        "states",
                                                        "ssm",
                                                        "secretsmanager",
                                                        "ecr",
                                                        "sns",
                                                        "sqs",
                                                        "ses",
                                                        "acm",
                                                        "route53domains",
                                                        "elasticloadbalancing",
                                                        "cloudtrail",
                                                        "s3",
                                                        "lambda",
                                                        "route53",
                                                        "elasticfilesystem",
                                                        "apigateway",
                                                        "s3control",
                                                        "s3files",
                                                        "s3outposts",
                                                        "s3tables",
                                                        "s3vectors"};
    return names;
}

}  // namespace quoravin::services::observability::registry
