"""No JSON text a caller hands the server can nest deeper than its reader takes: a value nested
100,000 levels (200 KB, under every body bound) sent through each member of a served operation
that carries JSON text is refused with the service's 400 (a member whose size bound is smaller
takes 1,000 levels in 2 KB; PutEvents and ValidateResourcePolicy answer the fault inside their
200), and the server lives on, its state whole. The table's rows are held to the published models (botocore's): a member of an operation
the server serves whose documentation says JSON, or that is named as JSON-carrying members are
(...Policy, ...Document, ...Definition, ...Pattern, ...Data, ...Input, ...Template, ...Details,
...Payload), has a row here or a reason why it carries no JSON text. Paging tokens, base64 of
JSON, are all read by the one paging kit (models/aws/paging) and left to its tests."""

import base64
import io
import json
import pathlib
import re
import unittest
import zipfile

import botocore.exceptions
import botocore.session

from harness import ACCOUNT_ID, REGIONS, SOURCE_DIR, ServerTestCase

DEPTH = 100_000
# 200,000 bytes of nested arrays, and the same inside an object for members that take one.
DEEP_ARRAY = "[" * DEPTH + "]" * DEPTH
DEEP = '{"a":' + DEEP_ARRAY + "}"
# For members whose size bound is below that (IAM's policies, a header): 1,000 levels in 2 KB,
# still far past the reader's 128.
BOUNDED = '{"a":' + "[" * 1000 + "]" * 1000 + "}"

# The registered names whose published models go by another name.
MODELS = {"monitoring": ["cloudwatch"], "elasticfilesystem": ["efs"],
          "elasticloadbalancing": ["elbv2"], "ses": ["ses", "sesv2"], "states": ["stepfunctions"]}
# Services whose request layers list no operations: what their code names from the model.
NAMED_IN_CODE = {"s3control": ["services/s3control", "routes/s3control"],
                 "route53": ["routes/route53", "services/route53"]}
SUFFIX = re.compile(r"(?:^|[a-z])(?:[Pp]olicy|[Pp]olicies|[Dd]ocument|[Dd]efinition|[Pp]attern|"
                    r"[Dd]ata|[Ii]nput|[Tt]emplate|[Dd]etails?|[Pp]ayload|[Jj]son|JSON)$")
WORD_JSON = re.compile(r"\bJSON\b")
# Members this system reads as JSON that the models do not mark so.
ALSO_JSON = {"sns.CreateTopic.Attributes/{}", "sns.SetTopicAttributes.AttributeValue"}


def served():
    """{model name: the operations the server serves of it}."""
    out, src = {}, pathlib.Path(SOURCE_DIR, "src")
    for header in src.glob("routes/*/operations.hpp"):
        text = header.read_text()
        service = re.search(r'service = "([^"]+)"', text).group(1)
        names = set(re.findall(r'std::string_view\("([A-Za-z0-9]+)"\)', text))
        for model in MODELS.get(service, [service]):
            out.setdefault(model, set()).update(names)
    session = botocore.session.get_session()
    # API Gateway names its operations by a verb of the method and the noun of the path.
    descriptor = (src / "routes" / "apigateway" / "descriptor.cpp").read_text()
    nouns = re.findall(r'\{"[a-z{}/]+", "(\w+)", "(\w+)"\}', descriptor)
    out["apigateway"] = ({"Get" + get for get, _ in nouns} |
                         {verb + other for _, other in nouns
                          for verb in ("Create", "Update", "Delete", "Put")}) & set(
        session.get_service_model("apigateway").operation_names)
    for model, folders in NAMED_IN_CODE.items():
        named = set()
        for folder in folders:
            for path in (src / folder).rglob("*.cpp"):
                if not path.stem.endswith("_test"):
                    named.update(re.findall(r'"([A-Z][A-Za-z0-9]+)"', path.read_text()))
        out[model] = named & set(session.get_service_model(model).operation_names)
    return out


def json_members():
    """Every "model.Operation.path" of a served operation's input that carries JSON text."""
    session, found = botocore.session.get_session(), set()

    def walk(shape, path, seen, key):
        kind = shape.type_name
        documented = bool(WORD_JSON.search(shape.documentation or ""))
        if kind == "structure":
            if shape.name in seen:
                return
            for name, member in shape.members.items():
                walk(member, path + [name], seen | {shape.name}, key)
        elif kind == "list":
            walk(shape.member, path + ["[]"], seen, key)
        elif kind == "map":
            if documented and shape.value.type_name == "string":
                found.add(key + "/".join(path + ["{}"]))
            else:
                walk(shape.value, path + ["{}"], seen, key)
        elif kind in ("string", "blob"):
            name = [part for part in path if part not in ("[]", "{}")][-1]
            if documented or SUFFIX.search(name) or SUFFIX.search(shape.name):
                found.add(key + "/".join(path))

    for model, operations in served().items():
        service_model = session.get_service_model(model)
        for operation in sorted(operations & set(service_model.operation_names)):
            shape = service_model.operation_model(operation).input_shape
            if shape is not None:
                walk(shape, [], frozenset(), f"{model}.{operation}.")
    return found


# Members the models name or document so, whose text is no JSON for the service.
NOT_JSON = {
    "apigateway.CreateDomainName.policy": "kept as given, never read: only REGIONAL names",
    "apigateway.CreateDomainName.securityPolicy": "a word (TLS_1_2)",
    "apigateway.CreateRestApi.securityPolicy": "a word (TLS_1_2)",
    "cloudwatch.PutMetricAlarm.TreatMissingData": "a word (breaching, missing ...)",
    "dynamodb.BatchGetItem.RequestItems/{}/ProjectionExpression": "an expression",
    "dynamodb.GetItem.ProjectionExpression": "an expression",
    "dynamodb.Query.ProjectionExpression": "an expression",
    "dynamodb.Scan.ProjectionExpression": "an expression",
    "ec2.RunInstances.UserData": "base64 of a script",
    "ecs.CreateService.taskDefinition": "a family:revision or an ARN",
    "ecs.DeregisterTaskDefinition.taskDefinition": "a family:revision or an ARN",
    "ecs.DescribeTaskDefinition.taskDefinition": "a family:revision or an ARN",
    "ecs.RunTask.taskDefinition": "a family:revision or an ARN",
    "ecs.UpdateService.taskDefinition": "a family:revision or an ARN",
    "ecs.CreateService.serviceConnectConfiguration/accessLogConfiguration/format": "TEXT or JSON",
    "ecs.UpdateService.serviceConnectConfiguration/accessLogConfiguration/format": "TEXT or JSON",
    "elbv2.CreateListener.SslPolicy": "a policy name",
    "elbv2.ModifyListener.SslPolicy": "a policy name",
    "elbv2.CreateListener.AlpnPolicy/[]": "a policy name",
    "elbv2.ModifyListener.AlpnPolicy/[]": "a policy name",
    "elbv2.CreateListener.DefaultActions/[]/JwtValidationConfig/JwksEndpoint": "a URL",
    "elbv2.ModifyListener.DefaultActions/[]/JwtValidationConfig/JwksEndpoint": "a URL",
    "elbv2.CreateRule.Actions/[]/JwtValidationConfig/JwksEndpoint": "a URL",
    "elbv2.ModifyRule.Actions/[]/JwtValidationConfig/JwksEndpoint": "a URL",
    "events.CreateEventBus.LogConfig/IncludeDetail": "a word (NONE or FULL)",
    "events.PutTargets.Targets/[]/InputPath": "a JSONPath",
    "events.PutTargets.Targets/[]/InputTransformer/InputPathsMap/{}": "JSONPaths",
    "events.PutTargets.Targets/[]/KinesisParameters/PartitionKeyPath": "a JSONPath",
    "events.PutTargets.Targets/[]/BatchParameters/JobDefinition": "a job definition's ARN",
    "iam.CreateSAMLProvider.SAMLMetadataDocument": "an XML document",
    "iam.UpdateSAMLProvider.SAMLMetadataDocument": "an XML document",
    "kms.Decrypt.Recipient/AttestationDocument": "a CBOR attestation document",
    "kms.GenerateDataKey.Recipient/AttestationDocument": "a CBOR attestation document",
    "lambda.CreateEventSourceMapping.DocumentDBEventSourceConfig/FullDocument": "a word",
    "lambda.UpdateEventSourceMapping.DocumentDBEventSourceConfig/FullDocument": "a word",
    "logs.DescribeLogGroups.logGroupNamePattern": "a name's part",
    "logs.FilterLogEvents.filterPattern": "a filter pattern; its JSON form is a selector",
    "logs.PutMetricFilter.filterPattern": "a filter pattern; its JSON form is a selector",
    "logs.PutSubscriptionFilter.filterPattern": "a filter pattern; its JSON form is a selector",
    "logs.TestMetricFilter.filterPattern": "a filter pattern; its JSON form is a selector",
    "s3.CreateMultipartUpload.SSEKMSEncryptionContext": "not read: KMS uploads in parts are 501",
    "s3.CreateSession.SSEKMSEncryptionContext": "not read: KMS directory sessions are 501",
    "s3.RestoreObject.RestoreRequest/SelectParameters/InputSerialization/JSON/Type": "a word",
    "s3.SelectObjectContent.InputSerialization/JSON/Type": "a word (DOCUMENT or LINES)",
    "s3control.CreateAccessPointForObjectLambda.Configuration/TransformationConfigurations/[]/"
    "ContentTransformation/AwsLambda/FunctionPayload": "handed to the function as a text",
    "s3control.PutAccessPointConfigurationForObjectLambda.Configuration/"
    "TransformationConfigurations/[]/ContentTransformation/AwsLambda/FunctionPayload":
        "handed to the function as a text",
    "secretsmanager.CreateSecret.SecretString": "the secret, kept as given",
    "secretsmanager.PutSecretValue.SecretString": "the secret, kept as given",
    "secretsmanager.UpdateSecret.SecretString": "the secret, kept as given",
    "ses.SendBulkTemplatedEmail.Template": "a template's name",
    "ses.SendTemplatedEmail.Template": "a template's name",
    "ses.SendEmail.Message/Subject/Data": "mail text",
    "ses.SendEmail.Message/Body/Text/Data": "mail text",
    "ses.SendEmail.Message/Body/Html/Data": "mail text",
    "ses.SendRawEmail.RawMessage/Data": "a MIME message",
    "sesv2.CreateConfigurationSet.TrackingOptions/HttpsPolicy": "a word",
    "sesv2.CreateConfigurationSet.DeliveryOptions/TlsPolicy": "a word",
    "sesv2.SendBulkEmail.DefaultContent/Template/Attachments/[]/RawContent": "an attachment",
    "sesv2.SendEmail.Content/Simple/Subject/Data": "mail text",
    "sesv2.SendEmail.Content/Simple/Body/Text/Data": "mail text",
    "sesv2.SendEmail.Content/Simple/Body/Html/Data": "mail text",
    "sesv2.SendEmail.Content/Simple/Attachments/[]/RawContent": "an attachment",
    "sesv2.SendEmail.Content/Template/Attachments/[]/RawContent": "an attachment",
    "sesv2.SendEmail.Content/Raw/Data": "a MIME message",
    "sns.Publish.Subject": "mail subject text",
    "sns.CreateTopic.DataProtectionPolicy": "not read: topics keep no data protection policy",
    "sns.Publish.MessageStructure": "the word json",
    "sns.PublishBatch.PublishBatchRequestEntries/[]/MessageStructure": "the word json",
    "sns.SetSubscriptionAttributes.AttributeName": "an attribute's name",
    "sns.Subscribe.Protocol": "a protocol's name",
    "sqs.SendMessage.MessageBody": "the caller's message, kept as given",
    "ssm.PutParameter.AllowedPattern": "a regular expression",
    "stepfunctions.DescribeExecution.includedData": "a word",
    "stepfunctions.DescribeStateMachine.includedData": "a word",
    "lambda.CreateFunction.LoggingConfig/LogFormat": "a word (Text or JSON)",
    "lambda.UpdateFunctionConfiguration.LoggingConfig/LogFormat": "a word (Text or JSON)",
}
for _exclusion in ("InternetGateway", "EgressOnlyInternetGateway", "NatGateway",
                   "VirtualPrivateGateway", "VpcPeering", "Lambda", "VpcLattice",
                   "ElasticFileSystem"):
    NOT_JSON[f"ec2.CreateVpc.VpcEncryptionControl/{_exclusion}Exclusion"] = "a word"
for _operation in ("BasePathMapping", "Deployment", "DomainName", "Integration", "Method",
                   "MethodResponse", "Resource", "RestApi", "Stage"):
    # No patch path sets a JSON member (a rest API's policy is no path that patches).
    for _part, _reason in (("path", "a JSON Pointer into the resource"),
                           ("from", "a JSON Pointer into the resource"),
                           ("value", "a text the path's member takes")):
        NOT_JSON[f"apigateway.Update{_operation}.patchOperations/[]/{_part}"] = _reason
for _operation in ("CopyObject", "CreateMultipartUpload", "PutObject", "WriteGetObjectResponse"):
    NOT_JSON[f"s3.{_operation}.Metadata/{{}}"] = "user metadata, kept as given"
NOT_JSON["s3control.CreateJob.Operation/S3PutObjectCopy/NewObjectMetadata/UserMetadata/{}"] = (
    "user metadata, kept as given")
for _kafka in ("AmazonManagedKafkaEventSourceConfig", "SelfManagedKafkaEventSourceConfig"):
    for _operation in ("CreateEventSourceMapping", "UpdateEventSourceMapping"):
        NOT_JSON[f"lambda.{_operation}.{_kafka}/SchemaRegistryConfig/EventRecordFormat"] = "a word"
        NOT_JSON[f"lambda.{_operation}.{_kafka}/SchemaRegistryConfig/SchemaValidationConfigs/[]/"
                 "Attribute"] = "a word"

ROLE_TRUST = json.dumps({"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Principal": {
        "Service": ["lambda.amazonaws.com", "s3files.amazonaws.com"], "AWS": ACCOUNT_ID},
    "Action": "sts:AssumeRole"}]})
PASS_MACHINE = json.dumps({"StartAt": "P", "States": {"P": {"Type": "Pass", "End": True}}})


def zipped_handler():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("index.py", "def handler(event, context):\n    return event\n")
    return buffer.getvalue()


# "model.Operation.path": the call that sends DEEP (or DEEP_ARRAY) through that member, given
# the test (its clients and the resources made in setUpClass).
ROWS = {
    "apigateway.CreateRestApi.policy": lambda t: t.c("apigateway").create_rest_api(
        name="deep-other", policy=DEEP),
    "apigateway.PutRestApi.body": lambda t: t.c("apigateway").put_rest_api(
        restApiId=t.rest_api, body=DEEP.encode()),
    "cloudwatch.PutDashboard.DashboardBody": lambda t: t.c("cloudwatch").put_dashboard(
        DashboardName="deep", DashboardBody=DEEP),
    "cloudwatch.SetAlarmState.StateReasonData": lambda t: t.c("cloudwatch").set_alarm_state(
        AlarmName="deep-alarm", StateValue="ALARM", StateReason="r", StateReasonData=DEEP),
    "dynamodb.CreateTable.ResourcePolicy": lambda t: t.c("dynamodb").create_table(
        TableName="deep-other", BillingMode="PAY_PER_REQUEST",
        AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
        KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}], ResourcePolicy=DEEP),
    "dynamodb.PutResourcePolicy.Policy": lambda t: t.c("dynamodb").put_resource_policy(
        ResourceArn=t.table_arn, Policy=DEEP),
    "ecr.PutLifecyclePolicy.lifecyclePolicyText": lambda t: t.c("ecr").put_lifecycle_policy(
        repositoryName="deep-repo", lifecyclePolicyText=DEEP),
    "ecr.SetRepositoryPolicy.policyText": lambda t: t.c("ecr").set_repository_policy(
        repositoryName="deep-repo", policyText=DEEP),
    "efs.PutFileSystemPolicy.Policy": lambda t: t.c("efs").put_file_system_policy(
        FileSystemId=t.file_system, Policy=DEEP),
    "events.PutEvents.Entries/[]/Detail": (lambda t: t.c("events").put_events(Entries=[
        {"Source": "deep", "DetailType": "d", "Detail": DEEP}]),
        lambda answer: answer["FailedEntryCount"] == 1 and "malformed" in answer["Entries"][0][
            "ErrorMessage"]),
    "events.PutRule.EventPattern": lambda t: t.c("events").put_rule(
        Name="deep-other", EventPattern=DEEP),
    "events.PutTargets.Targets/[]/Input": lambda t: t.c("events").put_targets(
        Rule="deep-rule", Targets=[{"Id": "1", "Arn": t.queue_arn, "Input": DEEP}]),
    "events.PutTargets.Targets/[]/InputTransformer/InputTemplate": lambda t: t.c(
        "events").put_targets(Rule="deep-rule", Targets=[{
            "Id": "1", "Arn": t.queue_arn,
            "InputTransformer": {"InputPathsMap": {}, "InputTemplate": DEEP}}]),
    "events.TestEventPattern.EventPattern": lambda t: t.c("events").test_event_pattern(
        EventPattern=DEEP, Event=json.dumps({
            "id": "1", "source": "s", "detail-type": "d", "account": ACCOUNT_ID,
            "time": "2024-01-01T00:00:00Z", "region": REGIONS[0], "resources": [],
            "detail": {}})),
    "events.TestEventPattern.Event": lambda t: t.c("events").test_event_pattern(
        EventPattern='{"source":["s"]}', Event=DEEP),
    "iam.CreatePolicy.PolicyDocument": lambda t: t.c("iam").create_policy(
        PolicyName="deep", PolicyDocument=BOUNDED),
    "iam.CreatePolicyVersion.PolicyDocument": lambda t: t.c("iam").create_policy_version(
        PolicyArn=t.policy_arn, PolicyDocument=BOUNDED),
    "iam.CreateRole.AssumeRolePolicyDocument": lambda t: t.c("iam").create_role(
        RoleName="deep-other", AssumeRolePolicyDocument=BOUNDED),
    "iam.UpdateAssumeRolePolicy.PolicyDocument": lambda t: t.c("iam").update_assume_role_policy(
        RoleName="deep-role", PolicyDocument=BOUNDED),
    "iam.SimulateCustomPolicy.ResourcePolicy": lambda t: t.c("iam").simulate_custom_policy(
        PolicyInputList=[PASS_POLICY], ActionNames=["s3:GetObject"], ResourcePolicy=DEEP),
    "iam.SimulatePrincipalPolicy.ResourcePolicy": lambda t: t.c("iam").simulate_principal_policy(
        PolicySourceArn=t.user_arn, ActionNames=["s3:GetObject"], ResourcePolicy=DEEP),
    "kms.CreateKey.Policy": lambda t: t.c("kms").create_key(Policy=DEEP),
    "kms.PutKeyPolicy.Policy": lambda t: t.c("kms").put_key_policy(
        KeyId=t.key_id, PolicyName="default", Policy=DEEP),
    "lambda.CreateEventSourceMapping.FilterCriteria/Filters/[]/Pattern": lambda t: t.c(
        "lambda").create_event_source_mapping(
            FunctionName="deep-function", EventSourceArn=t.queue_arn,
            FilterCriteria={"Filters": [{"Pattern": DEEP}]}),
    "lambda.UpdateEventSourceMapping.FilterCriteria/Filters/[]/Pattern": lambda t: t.c(
        "lambda").update_event_source_mapping(
            UUID=t.mapping, FilterCriteria={"Filters": [{"Pattern": DEEP}]}),
    "lambda.Invoke.Payload": lambda t: t.c("lambda").invoke(
        FunctionName="deep-function", Payload=DEEP.encode()),
    "logs.PutDataProtectionPolicy.policyDocument": lambda t: t.c("logs").put_data_protection_policy(
        logGroupIdentifier="deep-group", policyDocument=DEEP),
    "logs.PutResourcePolicy.policyDocument": lambda t: t.c("logs").put_resource_policy(
        policyName="deep", policyDocument=DEEP),
    "s3.PutBucketPolicy.Policy": lambda t: t.c("s3").put_bucket_policy(
        Bucket="deep-bucket", Policy=DEEP),
    "s3.PutObject.SSEKMSEncryptionContext": lambda t: t.c("s3").put_object(
        Bucket="deep-bucket", Key="k", Body=b"b", **t.kms_context()),
    "s3.CopyObject.SSEKMSEncryptionContext": lambda t: t.c("s3").copy_object(
        Bucket="deep-bucket", Key="copy", CopySource="deep-bucket/kept", **t.kms_context()),

    "s3control.PutAccessPointPolicy.Policy": lambda t: t.c("s3control").put_access_point_policy(
        AccountId=ACCOUNT_ID, Name="deep-point", Policy=DEEP),
    "s3control.PutAccessPointPolicyForObjectLambda.Policy": lambda t: t.c(
        "s3control").put_access_point_policy_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="deep-lambda-point", Policy=DEEP),
    "s3control.PutAccessGrantsInstanceResourcePolicy.Policy": lambda t: t.c(
        "s3control").put_access_grants_instance_resource_policy(
            AccountId=ACCOUNT_ID, Policy=DEEP),
    "s3control.PutBucketPolicy.Policy": lambda t: t.c("s3control").put_bucket_policy(
        AccountId=ACCOUNT_ID, Bucket="deep-bucket", Policy=DEEP),
    "s3control.PutMultiRegionAccessPointPolicy.Details/Policy": lambda t: t.c(
        "s3control").put_multi_region_access_point_policy(
            AccountId=ACCOUNT_ID, Details={"Name": "deep-mrap", "Policy": DEEP}),
    "s3files.PutFileSystemPolicy.policy": lambda t: t.c("s3files").put_file_system_policy(
        fileSystemId=t.s3_file_system, policy=DEEP),
    "s3tables.PutTableBucketPolicy.resourcePolicy": lambda t: t.c(
        "s3tables").put_table_bucket_policy(tableBucketARN=t.table_bucket, resourcePolicy=DEEP),
    "s3tables.PutTablePolicy.resourcePolicy": lambda t: t.c("s3tables").put_table_policy(
        tableBucketARN=t.table_bucket, namespace="deep", name="deep", resourcePolicy=DEEP),
    "s3vectors.PutVectorBucketPolicy.policy": lambda t: t.c("s3vectors").put_vector_bucket_policy(
        vectorBucketName="deep-vectors", policy=DEEP),
    "secretsmanager.PutResourcePolicy.ResourcePolicy": lambda t: t.c(
        "secretsmanager").put_resource_policy(SecretId="deep-secret", ResourcePolicy=DEEP),
    "secretsmanager.ValidateResourcePolicy.ResourcePolicy": (lambda t: t.c(
        "secretsmanager").validate_resource_policy(SecretId="deep-secret", ResourcePolicy=DEEP),
        lambda answer: answer["PolicyValidationPassed"] is False),
    "ses.PutIdentityPolicy.Policy": lambda t: t.c("ses").put_identity_policy(
        Identity="example.test", PolicyName="p", Policy=DEEP),
    "ses.SendBulkTemplatedEmail.DefaultTemplateData": lambda t: t.c(
        "ses").send_bulk_templated_email(
            Source="a@example.test", Template="deep-template", DefaultTemplateData=DEEP,
            Destinations=[{"Destination": {"ToAddresses": ["r@example.net"]}}]),
    "ses.SendBulkTemplatedEmail.Destinations/[]/ReplacementTemplateData": lambda t: t.c(
        "ses").send_bulk_templated_email(
            Source="a@example.test", Template="deep-template", DefaultTemplateData="{}",
            Destinations=[{"Destination": {"ToAddresses": ["r@example.net"]},
                           "ReplacementTemplateData": DEEP}]),
    "ses.SendTemplatedEmail.TemplateData": lambda t: t.c("ses").send_templated_email(
        Source="a@example.test", Destination={"ToAddresses": ["r@example.net"]},
        Template="deep-template", TemplateData=DEEP),
    "ses.TestRenderTemplate.TemplateData": lambda t: t.c("ses").test_render_template(
        TemplateName="deep-template", TemplateData=DEEP),
    "sesv2.CreateEmailIdentityPolicy.Policy": lambda t: t.c("sesv2").create_email_identity_policy(
        EmailIdentity="example.test", PolicyName="q", Policy=DEEP),
    "sesv2.UpdateEmailIdentityPolicy.Policy": lambda t: t.c("sesv2").update_email_identity_policy(
        EmailIdentity="example.test", PolicyName="kept", Policy=DEEP),
    "sesv2.SendBulkEmail.DefaultContent/Template/TemplateData": lambda t: t.c(
        "sesv2").send_bulk_email(
            FromEmailAddress="a@example.test",
            DefaultContent={"Template": {"TemplateName": "deep-template", "TemplateData": DEEP}},
            BulkEmailEntries=[{"Destination": {"ToAddresses": ["r@example.net"]}}]),
    "sesv2.SendBulkEmail.BulkEmailEntries/[]/ReplacementEmailContent/ReplacementTemplate/"
    "ReplacementTemplateData": lambda t: t.c("sesv2").send_bulk_email(
        FromEmailAddress="a@example.test",
        DefaultContent={"Template": {"TemplateName": "deep-template", "TemplateData": "{}"}},
        BulkEmailEntries=[{"Destination": {"ToAddresses": ["r@example.net"]},
                           "ReplacementEmailContent": {
                               "ReplacementTemplate": {"ReplacementTemplateData": DEEP}}}]),
    "sesv2.SendEmail.Content/Template/TemplateData": lambda t: t.c("sesv2").send_email(
        FromEmailAddress="a@example.test", Destination={"ToAddresses": ["r@example.net"]},
        Content={"Template": {"TemplateName": "deep-template", "TemplateData": DEEP}}),
    "sesv2.TestRenderEmailTemplate.TemplateData": lambda t: t.c(
        "sesv2").test_render_email_template(TemplateName="deep-template", TemplateData=DEEP),
    "sns.CreateTopic.Attributes/{}": lambda t: t.c("sns").create_topic(
        Name="deep-other", Attributes={"Policy": DEEP}),
    "sns.SetTopicAttributes.AttributeValue": lambda t: t.c("sns").set_topic_attributes(
        TopicArn=t.topic_arn, AttributeName="DeliveryPolicy", AttributeValue=DEEP),
    "sns.SetSubscriptionAttributes.AttributeValue": lambda t: t.c(
        "sns").set_subscription_attributes(
            SubscriptionArn=t.subscription, AttributeName="FilterPolicy", AttributeValue=DEEP),
    "sns.Subscribe.Attributes/{}": lambda t: t.c("sns").subscribe(
        TopicArn=t.topic_arn, Protocol="sqs", Endpoint=t.queue_arn + "-other",
        Attributes={"FilterPolicy": DEEP}),
    "sns.Publish.Message": lambda t: t.c("sns").publish(
        TopicArn=t.topic_arn, MessageStructure="json", Message=DEEP),
    "sqs.CreateQueue.Attributes/{}": lambda t: t.c("sqs").create_queue(
        QueueName="deep-other", Attributes={"Policy": DEEP}),
    "sqs.SetQueueAttributes.Attributes/{}": lambda t: t.c("sqs").set_queue_attributes(
        QueueUrl=t.queue_url, Attributes={"RedrivePolicy": DEEP}),
    "ssm.PutParameter.Policies": lambda t: t.c("ssm").put_parameter(
        Name="deep", Value="v", Type="String", Policies=DEEP_ARRAY),
    "stepfunctions.CreateStateMachine.definition": lambda t: t.c(
        "stepfunctions").create_state_machine(name="deep-other", definition=DEEP,
                                              roleArn=t.role_arn),
    "stepfunctions.UpdateStateMachine.definition": lambda t: t.c(
        "stepfunctions").update_state_machine(stateMachineArn=t.machine, definition=DEEP),
    "stepfunctions.StartExecution.input": lambda t: t.c("stepfunctions").start_execution(
        stateMachineArn=t.machine, input=DEEP),
    "sts.AssumeRole.Policy": lambda t: t.c("sts").assume_role(
        RoleArn=t.role_arn, RoleSessionName="deep", Policy=BOUNDED),
}

for _kind, _name in (("Group", "deep-group"), ("Role", "deep-role"), ("User", "deep-user")):
    ROWS[f"iam.Put{_kind}Policy.PolicyDocument"] = (
        lambda kind, name: lambda t: getattr(t.c("iam"), f"put_{kind.lower()}_policy")(
            **{f"{kind}Name": name}, PolicyName="p", PolicyDocument=BOUNDED))(_kind, _name)

PASS_POLICY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Action": "*", "Resource": "*"}]})


class DeepValueTableTest(unittest.TestCase):
    def test_every_member_that_carries_json_has_a_row(self):
        found = json_members() | ALSO_JSON
        self.assertEqual(sorted(found - set(ROWS) - set(NOT_JSON)), [],
                         "members that carry JSON text without a row (or a reason they do not)")
        self.assertEqual(sorted((set(ROWS) | set(NOT_JSON)) - found), [],
                         "rows of members no served operation has")
        self.assertEqual(sorted(set(ROWS) & set(NOT_JSON)), [])


class DeepValuesTest(ServerTestCase):
    server_env = {"QUORAVIN_SES_VERIFY_IDENTITIES": "true"}
    # Object Lambda access points and S3 Files file systems are made only where they have
    # somewhere to go; nothing here invokes or mounts one.
    server_config = {"s3": {"object_lambda_origin": "http://127.0.0.1:9", "files_nfs": {
        "bind_ip": "127.0.0.1", "advertised_ipv4": "127.0.0.1",
        "subnets": {"subnet-0123abcd": {"vpc_id": "vpc-0123abcd",
                                        "availability_zone_id": "use1-az1",
                                        "security_groups": {"sg-0123abcd": ["127.0.0.1"]}}}}}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        c = cls.client
        iam = c("iam")
        cls.role_arn = iam.create_role(RoleName="deep-role",
                                       AssumeRolePolicyDocument=ROLE_TRUST)["Role"]["Arn"]
        cls.user_arn = iam.create_user(UserName="deep-user")["User"]["Arn"]
        iam.create_group(GroupName="deep-group")
        cls.policy_arn = iam.create_policy(PolicyName="deep-kept",
                                           PolicyDocument=PASS_POLICY)["Policy"]["Arn"]
        s3 = c("s3")
        s3.create_bucket(Bucket="deep-bucket")
        s3.put_object(Bucket="deep-bucket", Key="kept", Body=b"kept")
        sqs = c("sqs")
        cls.queue_url = sqs.create_queue(QueueName="deep-queue")["QueueUrl"]
        cls.queue_arn = sqs.get_queue_attributes(
            QueueUrl=cls.queue_url, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        sns = c("sns")
        cls.topic_arn = sns.create_topic(Name="deep-topic")["TopicArn"]
        cls.subscription = sns.subscribe(TopicArn=cls.topic_arn, Protocol="sqs",
                                         Endpoint=cls.queue_arn,
                                         ReturnSubscriptionArn=True)["SubscriptionArn"]
        cls.key_id = c("kms").create_key()["KeyMetadata"]["KeyId"]
        c("secretsmanager").create_secret(Name="deep-secret", SecretString="s")
        c("logs").create_log_group(logGroupName="deep-group")
        c("events").put_rule(Name="deep-rule", ScheduleExpression="rate(1 day)")
        cls.machine = c("stepfunctions").create_state_machine(
            name="deep-machine", definition=PASS_MACHINE,
            roleArn=cls.role_arn)["stateMachineArn"]
        ses = c("ses")
        ses.verify_email_identity(EmailAddress="a@example.test")
        ses.verify_domain_identity(Domain="example.test")
        ses.create_template(Template={"TemplateName": "deep-template", "SubjectPart": "{{a}}",
                                      "TextPart": "t"})
        c("ecr").create_repository(repositoryName="deep-repo")
        cls.rest_api = c("apigateway").create_rest_api(name="deep-api")["id"]
        cls.table_arn = c("dynamodb").create_table(
            TableName="deep-table", BillingMode="PAY_PER_REQUEST",
            AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}],
            KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}])["TableDescription"]["TableArn"]
        cls.file_system = c("efs").create_file_system(CreationToken="deep")["FileSystemId"]
        c("cloudwatch").put_metric_alarm(
            AlarmName="deep-alarm", MetricName="m", Namespace="n", Statistic="Sum", Period=60,
            EvaluationPeriods=1, Threshold=1, ComparisonOperator="GreaterThanThreshold")
        lam = c("lambda")
        lam.create_function(FunctionName="deep-function", Runtime="python3.11",
                            Role=cls.role_arn, Handler="index.handler",
                            Code={"ZipFile": zipped_handler()})
        cls.mapping = lam.create_event_source_mapping(
            FunctionName="deep-function", EventSourceArn=cls.queue_arn, Enabled=False)["UUID"]
        s3control = c("s3control")
        point = s3control.create_access_point(AccountId=ACCOUNT_ID, Name="deep-point",
                                              Bucket="deep-bucket")["AccessPointArn"]
        iam.put_role_policy(RoleName="deep-role", PolicyName="respond", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [{
                "Effect": "Allow", "Action": ["s3-object-lambda:WriteGetObjectResponse", "s3:*"],
                "Resource": "*"}]}))
        function = lam.get_function(FunctionName="deep-function")["Configuration"]["FunctionArn"]
        lam.add_permission(FunctionName="deep-function", StatementId="object-lambda",
                           Action="lambda:InvokeFunction",
                           Principal="s3-object-lambda.amazonaws.com", SourceAccount=ACCOUNT_ID,
                           SourceArn=f"arn:aws:s3-object-lambda:{REGIONS[0]}:{ACCOUNT_ID}:"
                                     "accesspoint/deep-lambda-point")
        s3control.create_access_point_for_object_lambda(
            AccountId=ACCOUNT_ID, Name="deep-lambda-point", Configuration={
                "SupportingAccessPoint": point, "TransformationConfigurations": [{
                    "Actions": ["GetObject"],
                    "ContentTransformation": {"AwsLambda": {"FunctionArn": function}}}]})
        s3control.create_access_grants_instance(AccountId=ACCOUNT_ID)
        cls.table_bucket = c("s3tables").create_table_bucket(name="deep-tables")["arn"]
        c("s3vectors").create_vector_bucket(vectorBucketName="deep-vectors")
        c("s3").put_bucket_versioning(Bucket="deep-bucket",
                                      VersioningConfiguration={"Status": "Enabled"})
        cls.s3_file_system = c("s3files").create_file_system(
            bucket="arn:aws:s3:::deep-bucket", prefix="files/", roleArn=cls.role_arn)["fileSystemId"]

    @classmethod
    def client(cls, service):
        # S3 Control's account host prefix resolves nowhere here: its calls go through the server.
        if service == "s3control":
            return cls.server.client(service, proxies={"http": cls.server.endpoint})
        return cls.server.client(service)

    def c(self, service):
        return self.client(service)

    def kms_context(self):
        """An SSE-KMS write's members, its context (base64 JSON) nested deep."""
        return {"ServerSideEncryption": "aws:kms", "SSEKMSKeyId": self.key_id,
                "SSEKMSEncryptionContext": base64.b64encode(BOUNDED.encode()).decode()}

    def alive(self):
        self.assertIsNone(self.server.process.poll(), self.server.output()[-3000:])
        self.assertEqual(self.c("sts").get_caller_identity()["Account"], ACCOUNT_ID)

    def test_a_deep_value_through_every_member_that_carries_json_is_refused(self):
        for key, row in sorted(ROWS.items()):
            call, expect = row if isinstance(row, tuple) else (row, 400)
            with self.subTest(member=key):
                if callable(expect):
                    answer = call(self)
                    self.assertTrue(expect(answer), answer)
                else:
                    with self.assertRaises(botocore.exceptions.ClientError) as caught:
                        call(self)
                    answer = caught.exception.response
                    self.assertEqual(answer["ResponseMetadata"]["HTTPStatusCode"], expect,
                                     answer.get("Error"))
                self.alive()
        # What the rows set up is all still there.
        self.assertEqual(self.c("iam").get_role(RoleName="deep-role")["Role"]["Arn"],
                         self.role_arn)
        self.assertEqual(self.c("ses").get_template(TemplateName="deep-template")
                         ["Template"]["SubjectPart"], "{{a}}")


if __name__ == "__main__":
    unittest.main()
