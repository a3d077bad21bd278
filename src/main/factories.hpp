// The factory of every shipped service, in the one shape of main/factory.hpp: each builds its
// service and endpoint, keeps the service for the factories after it, and gives the endpoint
// with its start and stop. Called once each, in the order of the registrations
// (main/services.cpp); each throws Failure with the text that ends the start.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// The directory over the catalog "iam"; keeps services::iam::directory::Iam.
BuiltService iam(Build& build);
// The metric store, opened at start, and the CloudWatch API over it; keeps
// services::cloudwatch::CloudWatch.
BuiltService cloudwatch(Build& build);
// Over the catalog "sqs", handing out queue URLs on this server's endpoint; keeps
// services::sqs::Sqs.
BuiltService sqs(Build& build);
// The S3 state, opened and checked against its blobs in the background, its delivery worker
// started with the server; keeps services::s3::S3.
BuiltService s3(Build& build);
// The S3 endpoint once more, for the requests signed for "s3express"; takes the endpoint the S3
// factory kept.
BuiltService s3express(Build& build);
// The S3 endpoint once more, for WriteGetObjectResponse, which is signed for
// "s3-object-lambda"; takes the endpoint the S3 factory kept.
BuiltService s3_object_lambda(Build& build);
// Functions in a warm pool, with workload credentials when workloads are on, and the event
// source mappings that feed them from SQS queues and DynamoDB streams; takes IAM, S3, SQS and
// DynamoDB's stream source, keeps services::lambda::Lambda and
// services::lambda::mappings::EventSourceMappings.
BuiltService lambda(Build& build);
// Over the catalog "sns", delivering to SQS and Lambda; takes IAM, SQS and Lambda, keeps
// services::sns::Sns.
BuiltService sns(Build& build);
// Streams in memory only; keeps services::kinesis::Kinesis, the writer of DynamoDB's Kinesis
// streaming destinations.
BuiltService kinesis(Build& build);
// Tables in memory only, writing Kinesis streaming destinations through Kinesis; takes
// Kinesis, keeps services::dynamodb::DynamoDb and its
// services::invocation::StreamSource.
BuiltService dynamodb(Build& build);
// The trail's lookups over the foundation's audit hub.
BuiltService cloudtrail(Build& build);
// Sessions of the IAM directory; takes IAM.
BuiltService sts(Build& build);
// Over the catalog "logs", bounded by QUORAVIN_LOGS_MAX_BYTES; keeps
// services::logs::CloudWatchLogs, and starts the monitoring step (with CloudWatch and SNS).
BuiltService logs(Build& build);
// Over the catalog "kms", deciding with IAM; takes IAM, keeps services::kms::Kms.
BuiltService kms(Build& build);
// Over the catalogs "events" and "event-deliveries"; takes Lambda, SNS, SQS and CloudWatch
// Logs, keeps services::events::service::EventBridge, and hands CloudWatch its events.
BuiltService events(Build& build);
// Over the catalog "secretsmanager", rotating through Lambda and replicating through the
// partitions; takes Lambda, keeps services::secretsmanager::SecretsManager.
BuiltService secretsmanager(Build& build);
// Over the catalog "ssm", sealing SecureStrings with the registry's protector, gating KMS keys
// through KMS and reading references from Secrets Manager; takes KMS and Secrets Manager, keeps
// services::ssm::ParameterStore.
BuiltService ssm(Build& build);

// The delivery adapter of S3's event notifications over SQS, SNS, Lambda and EventBridge,
// installed into S3 before any service starts; takes IAM, SQS, S3, Lambda, SNS and EventBridge.
BuiltService s3_delivery(Build& build);

// Services not built yet: each judges its settings in its place, so that a wrong one stops the
// start; none gives an endpoint.
BuiltService ec2(Build& build), elbv2(Build& build), ses(Build& build), route53(Build& build);

}  // namespace quoravin
