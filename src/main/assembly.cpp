#include "main/assembly.hpp"

#include "main/catalogs.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "main/iam_factory.hpp"

namespace quoravin {

// The order of construction is fixed; each service adds its own step in its place:
//  1. the catalog registry
//  2. IAM
//  3. metric store, CloudWatch, CloudWatch Logs, SQS
//  4. ECR and image resolution, Lambda, EC2 with the default network, its recovery and routes, EFS
//  5. the S3 family up to S3 Files; the global endpoints
//  6. restart of the S3 Files exports
//  7. S3 Files endpoint and worker, S3 Vectors
//  8. ACM, ELBv2 and its health loop, ECS
//  9. the workload credentials relay and task credentials
// 10. SNS, SES, Secrets Manager, Parameter Store, Kinesis, DynamoDB, event source mappings
// 11. the endpoint block in its fixed order, then "elasticloadbalancing" and "alb"
// 12. Object Lambda broker, batch-jobs authorizer and worker
// 13. the workflow endpoints; 14. the monitoring scheduler
// 15. the global endpoint list; 16. the certificate loop; 17. the table
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation) {
    // The registry checks the account and guards against a lost master key before any service
    // opens a catalog.
    auto catalogs = [&] {
        try {
            return Catalogs(foundation->account.as_str(), foundation->config.data_dir);
        } catch (const std::runtime_error& error) {
            throw Failure(error.what());
        }
    }();
    auto directory = iam(*foundation, catalogs);
    EndpointList list;
    EndpointList global;
    list.append(global);

    Assembly assembly;
    assembly.endpoints = list.table();
    assembly.iam = std::move(directory);
    return assembly;
}

}  // namespace quoravin
