"""Every role an operation's input names is handed over only with iam:PassRole on it, decided for
the service that will use it, create and update alike. The check walks botocore's published model
of every service the server registers (the registrations of docs/architecture.md), lists every
operation whose input has a member naming a role (by its name or by its documentation, in nested
structures and lists too) and drives each one the server serves through boto3 under enforcement
"all": as a user allowed everything but passing the planted role to the service the real one
passes it to, the call must be refused; as a user allowed everything, it must not be. A member
that is not handed to a service (IAM's and STS's own role operations, the grantee of a grant) is
named below with the reason; one the server refuses before any use is named with its refusal,
which the check asks of it. A fixture plants an undecided role member to show the check fails."""

import copy
import json
import os
import re
import sys
import tempfile
import unittest

import botocore.config
import botocore.exceptions
import botocore.session
import boto3

from harness import ACCOUNT_ID, REGIONS, SOURCE_DIR, Server
from test_authorization import iam_settings

sys.path.insert(0, os.path.join(SOURCE_DIR, "scripts"))
import operation_inventory  # noqa: E402  (reads the operation lists the registry embeds)

REGION = REGIONS[0]
ROLE_NAME = "planted"
ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE_NAME}"
FIXTURE = os.path.join(SOURCE_DIR, "tests", "fixtures", "role_members", "planted.json")

# The published models of each registered service (botocore's names); a registration without one
# says why.
MODELS = {
    "iam": ["iam"], "s3vectors": ["s3vectors"], "monitoring": ["cloudwatch"], "sqs": ["sqs"],
    "ec2": ["ec2"], "elasticfilesystem": ["efs"], "kms": ["kms"], "s3": ["s3"],
    "s3files": ["s3files"], "s3tables": ["s3tables"], "apigateway": ["apigateway"],
    "kinesis": ["kinesis"], "dynamodb": ["dynamodb", "dynamodbstreams"], "ecr": ["ecr"],
    "elasticloadbalancing": ["elbv2"], "ecs": ["ecs"], "lambda": ["lambda"],
    "s3control": ["s3control"], "s3-outposts": ["s3outposts"], "sns": ["sns"],
    "states": ["stepfunctions"], "cloudtrail": ["cloudtrail"], "sts": ["sts"], "logs": ["logs"],
    "events": ["events"], "secretsmanager": ["secretsmanager"], "ssm": ["ssm"], "rds": ["rds"],
    "route53": ["route53"], "route53domains": ["route53domains"], "ses": ["ses", "sesv2"],
    "acm": ["acm"],
    "s3express": "S3's directory-bucket calls: their operations are in S3's model",
    "execute-api": "calls to deployed APIs: the caller's own requests, no published model",
    "api.ecr": "ECR's API host: ECR's model",
    "alb": "load-balancer traffic forwarded to targets: no published model",
    "s3-object-lambda": "WriteGetObjectResponse: in S3's model",
    "s3-delivery": "built, not served",
}

# The layers without an operation list: an operation of theirs is served unless the allowed user
# gets the answer of an operation no table maps, S3 Control's of one it does not serve, or API
# Gateway's of a path it does not route (the world holds what the served ones address).
UNLISTED = {"s3control", "s3outposts", "apigateway", "route53"}
UNMAPPED = {("AccessDenied", "Caller is not authorized to perform this operation"),
            ("AccessDeniedException", "Caller is not authorized to perform this operation")}
UNSERVED = UNMAPPED | {("NotFoundException", "Invalid resource identifier specified")}
UNSERVED_CODES = {"NotImplemented", "InvalidAction", "UnknownOperationException"}
DENIED = {"AccessDenied", "AccessDeniedException"}

# The service each operation passes its roles to, as the real one decides it; a member listed
# apart goes to another service than the rest of its operation.
PASSED_TO = {
    ("s3control", "CreateAccessGrantsLocation"): "access-grants.s3.amazonaws.com",
    ("s3control", "UpdateAccessGrantsLocation"): "access-grants.s3.amazonaws.com",
    ("s3control", "CreateJob"): "batchoperations.s3.amazonaws.com",
    ("s3control", "PutBucketReplication"): "s3-outposts.amazonaws.com",
    ("s3", "PutBucketReplication"): "s3.amazonaws.com",
    ("s3tables", "PutTableBucketReplication"): "s3tables.amazonaws.com",
    ("s3tables", "PutTableReplication"): "s3tables.amazonaws.com",
    ("s3files", "CreateFileSystem"): "s3files.amazonaws.com",
    ("apigateway", "PutIntegration"): "apigateway.amazonaws.com",
    ("apigateway", "UpdateIntegration"): "apigateway.amazonaws.com",
    ("lambda", "CreateFunction"): "lambda.amazonaws.com",
    ("lambda", "UpdateFunctionConfiguration"): "lambda.amazonaws.com",
    ("stepfunctions", "CreateStateMachine"): "states.amazonaws.com",
    ("stepfunctions", "UpdateStateMachine"): "states.amazonaws.com",
    ("iam", "AddRoleToInstanceProfile"): "ec2.amazonaws.com",
    ("ecs", "RegisterTaskDefinition"): "ecs-tasks.amazonaws.com",
    ("ecs", "RunTask"): "ecs-tasks.amazonaws.com",
    ("ecs", "RunTask", "volumeConfigurations.0.managedEBSVolume.roleArn"): "ecs.amazonaws.com",
    ("ecs", "CreateService"): "ecs.amazonaws.com",
    ("ecs", "UpdateService"): "ecs.amazonaws.com",
    ("events", "PutRule"): "events.amazonaws.com",
    ("events", "PutTargets"): "events.amazonaws.com",
    ("logs", "PutSubscriptionFilter"): "logs.amazonaws.com",
    ("secretsmanager", "RotateSecret"): "secretsmanager.amazonaws.com",
    ("rds", "CreateDBInstance"): "monitoring.rds.amazonaws.com",
    ("rds", "ModifyDBInstance"): "monitoring.rds.amazonaws.com",
    ("rds", "CreateDBInstance", "DomainIAMRoleName"): "rds.amazonaws.com",
    ("rds", "ModifyDBInstance", "DomainIAMRoleName"): "rds.amazonaws.com",
    ("ses", "CreateConfigurationSetEventDestination"): "ses.amazonaws.com",
    ("ses", "UpdateConfigurationSetEventDestination"): "ses.amazonaws.com",
    ("sesv2", "CreateConfigurationSetEventDestination"): "ses.amazonaws.com",
    ("sesv2", "UpdateConfigurationSetEventDestination"): "ses.amazonaws.com",
}

# Members that name a role the operation hands to no service.
NOT_PASSED = {
    ("iam", "*", "RoleName"): "IAM's own operations on the role, decided on the role itself",
    ("iam", "CreateRole", "AssumeRolePolicyDocument"): "the new role's trust policy",
    ("iam", "SimulateCustomPolicy", "CallerArn"): "a simulated caller",
    ("iam", "SimulatePrincipalPolicy", "CallerArn"): "a simulated caller",
    ("sts", "AssumeRole", "RoleArn"): "the caller takes the role; its trust policy decides",
    ("sts", "AssumeRole", "RoleSessionName"): "the session's name",
    ("s3control", "CreateAccessGrant", "Grantee.GranteeIdentifier"):
        "the grantee, who asks for data access herself (GetDataAccess decides)",
    ("s3control", "ListAccessGrants", "GranteeIdentifier"): "a listing's filter",
    ("sns", "SetSubscriptionAttributes", "AttributeName"): "an attribute's name",
    ("ssm", "UpdateServiceSetting", "SettingValue"):
        "a setting's value; the server serves no setting that names a role",
    ("rds", "CreateDBInstance", "CustomIamInstanceProfile"):
        "an instance profile of RDS Custom, whose engines are refused",
}

# Members the server refuses before any use, with the refusal the allowed user gets: once one
# is served, the check asks for its acting row.
REFUSED = {
    ("dynamodb", "UpdateGlobalTableSettings"): "ValidationException",
    ("dynamodb", "UpdateTableReplicaAutoScaling"): "ValidationException",
}

# Members named by neither their name nor their documentation, and inputs that reach a member
# no model describes (a patch of API Gateway).
ALSO = {
    ("apigateway", "PutIntegration"): {"credentials": ["credentials"]},
    ("apigateway", "UpdateIntegration"): {
        "patchOperations./credentials": ["patchOperations", 0, "value"]},
}

# Inputs that reach the decision: what an operation reads before it decides (the world of
# RoleMembersCheck holds what they name), by service and by operation.
SERVICE_HINTS = {"apigateway": {"restApiId": "api", "resourceId": "root", "httpMethod": "method"}}
HINTS = {
    ("s3", "PutBucketReplication"): {
        "Bucket": "planted-bucket",
        "ReplicationConfiguration": {"Role": "", "Rules": [{
            "Status": "Enabled", "Prefix": "",
            "Destination": {"Bucket": "arn:aws:s3:::planted-destination"}}]}},
    ("s3control", "PutBucketReplication"): {
        "Bucket": f"arn:aws:s3-outposts:{REGION}:{ACCOUNT_ID}:outpost/op-01ac5d28a6a232904"
                  "/bucket/planted"},
    ("s3tables", "PutTableBucketReplication"): {
        "tableBucketARN": f"arn:aws:s3tables:{REGION}:{ACCOUNT_ID}:bucket/planted"},
    ("s3tables", "PutTableReplication"): {
        "tableArn": f"arn:aws:s3tables:{REGION}:{ACCOUNT_ID}:bucket/planted/table/t1"},
    ("apigateway", "UpdateIntegration"): {
        "patchOperations": [{"op": "replace", "path": "/credentials", "value": ""}]},
    ("iam", "AddRoleToInstanceProfile"): {"InstanceProfileName": "planted-profile"},
}

NAMING = re.compile(r"role", re.I)
DOCUMENTED = re.compile(
    r"\b(?:ARN|Amazon Resource Name \(ARN\)|name)\s+of\s+(?:the|an|a)\s+(?:[\w-]+\s+){0,3}?role\b"
    r"|\bIAM role (?:ARN|name)\b|\brole's (?:ARN|Amazon Resource Name)", re.I)


def text_of(documentation):
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", documentation or ""))


def role_members(operation):
    """The paths (member names and list positions) of the input's string members that name a
    role, by their name or by their documentation, nested structures and lists too."""
    found = []

    def walk(shape, path, seen):
        if shape.type_name == "structure":
            if shape.name in seen:
                return
            for name, member in shape.members.items():
                if member.type_name == "string" and (
                        NAMING.search(name) or DOCUMENTED.search(text_of(member.documentation))):
                    found.append(path + [name])
                walk(member, path + [name], seen | {shape.name})
        elif shape.type_name == "list":
            walk(shape.member, path + [0], seen)

    if operation.input_shape is not None:
        walk(operation.input_shape, [], frozenset())
    return found


def label(path):
    return ".".join(str(step) for step in path)


def sample(shape, name=""):
    """An input with every required member, of the shape's own types."""
    kind = shape.type_name
    if kind == "structure":
        return {m: sample(shape.members[m], m) for m in shape.required_members}
    if kind == "list":
        return [sample(shape.member, name)]
    if kind == "map":
        return {}
    if kind == "string":
        if shape.enum:
            return shape.enum[0]
        return ACCOUNT_ID if name == "AccountId" else "planted1"
    if kind in ("integer", "long"):
        return max(1, shape.metadata.get("min", 1))
    if kind in ("float", "double"):
        return 1.0
    if kind == "boolean":
        return False
    if kind == "blob":
        return b"x"
    return 0  # timestamps


def place(value, path, role):
    """`value` with `role` at `path` (lists and structures made where they are missing)."""
    if not path:
        return role
    step, rest = path[0], path[1:]
    if isinstance(step, int):
        value = value if isinstance(value, list) and value else [{}]
    else:
        value = value if isinstance(value, dict) else {}
    following = value[step] if (isinstance(step, int) or step in value) else (
        [] if rest and isinstance(rest[0], int) else {})
    value[step] = place(following, rest, role)
    return value


def input_for(service, name, operation, path, world):
    params = sample(operation.input_shape)
    for member, hint in SERVICE_HINTS.get(service, {}).items():
        if member in operation.input_shape.members:
            params[member] = world[hint]
    for member, hint in HINTS.get((service, name), {}).items():
        params[member] = copy.deepcopy(hint)
    role = ROLE_NAME if str(path[-1]).endswith("Name") else ROLE
    return place(params, path, role)


def exemption(service, name, path):
    if (service, name, label(path)) in NOT_PASSED:
        return NOT_PASSED[(service, name, label(path))]
    if (service, name) in PASSED_TO:
        return None
    return NOT_PASSED.get((service, "*", label(path)))


def policy(*statements):
    return json.dumps({"Version": "2012-10-17", "Statement": list(statements)})


ALLOW_ALL = {"Effect": "Allow", "Action": "*", "Resource": "*"}


class RoleMembersCheck:
    """The users and the drive of one server."""

    def __init__(self, server, data_path=None):
        self.server = server
        self.data_path = data_path
        self.iam = server.client("iam")
        self.iam.create_role(RoleName=ROLE_NAME, AssumeRolePolicyDocument=policy({
            "Effect": "Allow", "Action": "sts:AssumeRole", "Principal": {"Service": sorted(
                {principal for principal in PASSED_TO.values()})}}))
        # The role may do what any service asks of it: only the hand-over is decided.
        self.iam.put_role_policy(RoleName=ROLE_NAME, PolicyName="all",
                                 PolicyDocument=policy(ALLOW_ALL))
        self.iam.create_instance_profile(InstanceProfileName="planted-profile")
        s3 = server.client("s3")
        for bucket in ("planted-bucket", "planted-destination"):
            s3.create_bucket(Bucket=bucket)
            s3.put_bucket_versioning(Bucket=bucket,
                                     VersioningConfiguration={"Status": "Enabled"})
        apigateway = server.client("apigateway")
        api = apigateway.create_rest_api(name="planted")["id"]
        root = apigateway.get_resources(restApiId=api)["items"][0]["id"]
        apigateway.put_method(restApiId=api, resourceId=root, httpMethod="GET",
                              authorizationType="NONE")
        apigateway.put_integration(restApiId=api, resourceId=root, httpMethod="GET", type="MOCK")
        self.world = {"api": api, "root": root, "method": "GET"}
        self.keys = {"open": self.user("open", ALLOW_ALL)}
        self.clients = {}

    def user(self, name, *statements):
        self.iam.create_user(UserName=name)
        self.iam.put_user_policy(UserName=name, PolicyName="p", PolicyDocument=policy(*statements))
        return self.iam.create_access_key(UserName=name)["AccessKey"]

    def bound(self, principal):
        """A user allowed everything but passing the planted role to `principal`."""
        name = "bound-" + re.sub(r"[^A-Za-z0-9]", "-", principal)[:50]
        if name not in self.keys:
            self.keys[name] = self.user(name, ALLOW_ALL, {
                "Effect": "Deny", "Action": "iam:PassRole", "Resource": ROLE,
                "Condition": {"StringEquals": {"iam:PassedToService": principal}}})
        return name

    def client(self, service, who):
        if (service, who) not in self.clients:
            core = botocore.session.Session()
            if self.data_path:
                core.set_config_variable("data_path", self.data_path)
            settings = {"retries": {"total_max_attempts": 1}, "parameter_validation": False,
                        "inject_host_prefix": False, "read_timeout": 60}
            if service == "s3control":
                settings["proxies"] = {"http": self.server.endpoint}
            key = self.keys[who]
            self.clients[(service, who)] = boto3.session.Session(botocore_session=core).client(
                service, region_name=REGION, endpoint_url=self.server.endpoint,
                aws_access_key_id=key["AccessKeyId"],
                aws_secret_access_key=key["SecretAccessKey"],
                config=botocore.config.Config(**settings))
        return self.clients[(service, who)]

    def answer(self, service, who, name, params):
        """(code, message) of the call's refusal; ("", "") when it succeeds."""
        method = getattr(self.client(service, who), botocore.xform_name(name))
        try:
            method(**params)
        except botocore.exceptions.ClientError as error:
            return (error.response["Error"].get("Code", ""),
                    error.response["Error"].get("Message", ""))
        return ("", "")

    def faults(self, models, served):
        """What goes around the check: one text per role member of a served operation."""
        out = []
        for service, model in models:
            for name in model.operation_names:
                operation = model.operation_model(name)
                paths = {label(path): path for path in role_members(operation)}
                paths.update(ALSO.get((service, name), {}))
                for shown, path in paths.items():
                    fault = self.judge(service, model, name, operation, shown, path, served)
                    if fault:
                        out.append(f"{service} {name} {shown}: {fault}")
        return out

    def judge(self, service, model, name, operation, shown, path, served):
        if exemption(service, name, path):
            return None
        listed = served.get(model.metadata.get("signingName") or model.metadata["endpointPrefix"])
        if service not in UNLISTED and listed is not None and name not in listed:
            return None
        if service not in UNLISTED and listed is None:
            return "its service has no operation list"
        params = input_for(service, name, operation, path, self.world)
        opened = self.answer(service, "open", name, params)
        if service in UNLISTED and (opened in UNSERVED or opened[0] in UNSERVED_CODES):
            return None
        if (service, name) in REFUSED:
            wanted = REFUSED[(service, name)]
            return None if opened[0] == wanted else (
                f"no longer refused with {wanted} ({opened}): give it its acting row")
        principal = PASSED_TO.get((service, name, shown), PASSED_TO.get((service, name)))
        if principal is None:
            return "served and names a role, but no acting row names the service it goes to"
        if opened[0] in DENIED:
            return f"the allowed user is refused: {opened}"
        refused = self.answer(service, self.bound(principal), name, params)
        if refused[0] not in DENIED:
            return (f"passing it to {principal} is not decided: the user denied it got "
                    f"{refused or 'success'}")
        return None


def registered():
    """The signing names of the registrations, as docs/architecture.md lists them."""
    with open(os.path.join(SOURCE_DIR, "docs", "architecture.md")) as page:
        text = page.read()
    table = text[text.index("Registrations, in the order"):text.index("Dispatch: ")]
    return re.findall(r"^\| `([a-z0-9.-]+)` \|", table, re.M)


def served_operations():
    """The operations each request layer lists, by its service name."""
    out = {}
    folder = os.path.join(SOURCE_DIR, "src", "routes")
    for layer in sorted(os.listdir(folder)):
        header = os.path.join(folder, layer, "operations.hpp")
        if not os.path.exists(header):
            continue
        with open(header) as source:
            text = source.read()
        service = operation_inventory.SERVICE.search(text)
        names = operation_inventory.NAMES.search(text)
        if service and names:
            out.setdefault(service.group(1), set()).update(
                operation_inventory.LITERAL.findall(names.group(1)))
    return out


def enforced_server():
    settings = iam_settings("all")
    settings["workloads"] = {"credentials": "off"}
    return Server(config={"iam": settings})


class RoleMembersTest(unittest.TestCase):

    def test_every_registered_service_has_its_published_models(self):
        unknown = [name for name in registered() if name not in MODELS]
        self.assertEqual(unknown, [], "registrations the check does not know")
        core = botocore.session.get_session()
        available = set(core.get_available_services())
        for models in MODELS.values():
            if isinstance(models, list):
                self.assertLessEqual(set(models), available)

    def test_every_role_member_of_a_served_operation_is_passed_with_pass_role(self):
        core = botocore.session.get_session()
        models = [(name, core.get_service_model(name))
                  for names in MODELS.values() if isinstance(names, list) for name in names]
        with enforced_server() as server:
            check = RoleMembersCheck(server)
            faults = check.faults(models, served_operations())
            self.assertEqual(faults, [], "\n".join(faults))

    def test_a_planted_role_member_is_reported(self):
        """The fixture adds a member documented as a role, nested in Lambda's CreateFunction,
        that the server does not read: the check names it, and it alone."""
        with open(FIXTURE) as planted:
            fixture = json.load(planted)
        loader = botocore.session.get_session().get_component("data_loader")
        document = copy.deepcopy(loader.load_service_model(fixture["service"], "service-2"))
        document["shapes"][fixture["structure"]]["members"][fixture["member"]] = {
            "shape": fixture["shape"], "documentation": fixture["documentation"]}
        version = document["metadata"]["apiVersion"]
        with tempfile.TemporaryDirectory(prefix="quoravin-role-members-") as data_path:
            folder = os.path.join(data_path, fixture["service"], version)
            os.makedirs(folder)
            with open(os.path.join(folder, "service-2.json"), "w") as out:
                json.dump(document, out)
            core = botocore.session.Session()
            core.set_config_variable("data_path", data_path)
            model = core.get_service_model(fixture["service"])
            with enforced_server() as server:
                check = RoleMembersCheck(server, data_path)
                faults = check.faults([(fixture["service"], model)], served_operations())
        self.assertEqual(len(faults), 1, faults)
        self.assertTrue(faults[0].startswith(fixture["reported"]), faults)


if __name__ == "__main__":
    unittest.main()
