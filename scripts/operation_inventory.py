#!/usr/bin/env python3
"""Generates the operation inventory that the operation registry embeds.

Every request layer names the operations it serves in one header, `operations.hpp` beside its
code, as

    inline constexpr std::string_view service = "cloudtrail";
    inline constexpr std::array names{std::string_view("LookupEvents"), ...};

This script reads those headers and writes a C++ source holding the inventory as one JSON text:
one member per service mapping each operation to its flags, and "_dispatch_fingerprints" with the
SHA-256 of every header it read. The flags follow from the operation names (see read_only and
management below), so nothing in the inventory is written by hand.

    operation_inventory.py OUTPUT.cpp HEADER...
"""

import hashlib
import json
import os
import re
import sys

# An instance console (ConsoleOpen, ConsoleClose) is no read: its shell may change anything in
# the instance, so its records have their rooms reserved as a change's are.
READ_PREFIXES = ("Get", "List", "Describe", "Head", "Query", "Scan", "Search", "Select",
                 "Lookup", "Test", "Simulate", "BatchGet")
READ_EXCEPTIONS = {("sts", "AssumeRole"), ("s3", "CreateSession")}

# Data events; every other operation is a management event.
DATA_EVENTS = {
    "monitoring": {"GetMetricData", "GetMetricStatistics", "PutMetricData"},
    "dynamodb": {"BatchExecuteStatement", "BatchGetItem", "BatchWriteItem", "DeleteItem",
                 "ExecuteStatement", "ExecuteTransaction", "GetItem", "GetRecords",
                 "GetShardIterator", "PutItem", "Query", "Scan", "SearchVectors",
                 "TransactGetItems", "TransactWriteItems", "UpdateItem"},
    "kinesis": {"GetRecords", "GetShardIterator"},
    "logs": {"FilterLogEvents", "GetLogEvents", "PutLogEvents"},
    "events": {"PutEvents"},
    "ssm": {"GetParameter", "GetParameters", "GetParametersByPath"},
    "secretsmanager": {"BatchGetSecretValue", "GetSecretValue"},
    "sns": {"Publish", "PublishBatch"},
    "sqs": {"ChangeMessageVisibility", "ChangeMessageVisibilityBatch", "DeleteMessage",
            "DeleteMessageBatch", "ReceiveMessage", "SendMessage", "SendMessageBatch"},
    "s3": {"AbortMultipartUpload", "CompleteMultipartUpload", "CopyObject",
           "CreateMultipartUpload", "DeleteObject", "DeleteObjectAnnotation",
           "DeleteObjectTagging", "DeleteObjects", "GetObject", "GetObjectAcl",
           "GetObjectAnnotation", "GetObjectAttributes", "GetObjectLegalHold",
           "GetObjectRetention", "GetObjectTagging", "GetObjectTorrent", "HeadObject",
           "ListObjectAnnotations", "ListParts", "PutObject", "PutObjectAcl",
           "PutObjectAnnotation", "PutObjectLegalHold", "PutObjectRetention", "PutObjectTagging",
           "RenameObject", "RestoreObject", "SelectObjectContent", "UpdateObjectEncryption",
           "UploadPart", "UploadPartCopy"},
    "s3vectors": {"DeleteVectors", "GetVectors", "ListVectors", "PutVectors", "QueryVectors"},
    "lambda": {"Invoke"},
    "iam": {"Invoke"},
}

FOREGROUND = {
    ("ec2", "ConsoleOpen"): "console-session-metadata",
    ("ec2", "ConsoleClose"): "console-session-metadata",
    ("ec2", "DescribeInstanceEvents"): "quoravin-route-outcome",
    ("cloudtrail", "LookupEvents"): None,
}

BACKGROUND = {
    "monitoring": ["alarm-transition-history/outbox"],
    "iam": ["catalog-entity-commit"],
    "ec2": ["guarded-ledger-state/network-commits"],
    "rds": ["instance-status-commit"],
    "ecs": ["task/service-status-commit"],
    "dynamodb": ["TTL-delete-commit"],
    "logs": ["durable-log-metric-work"],
    "states": ["terminal-execution-commit"],
    "lambda": ["configuration-commit", "async-invoke-outcome"],
    "route53": ["persisted-health-observation/outbox"],
}
for _name in ("ssm", "secretsmanager", "sns", "sqs", "ses", "acm", "elasticfilesystem", "s3files",
              "s3tables"):
    BACKGROUND[_name] = ["persistent-catalog-commit"]

SERVICE = re.compile(r'\bservice\s*=\s*"([^"]+)"')
NAMES = re.compile(r'\bnames\s*(?:=\s*)?\{(.*?)\}\s*;', re.S)
LITERAL = re.compile(r'"([A-Za-z0-9]+)"')


def read_only(service, name):
    return name.startswith(READ_PREFIXES) or (service, name) in READ_EXCEPTIONS


def entry(service, name):
    if service == "apigateway":
        # API Gateway's operations are named from method and path, not from a table.
        flag = "explicit-method-and-path"
        return {"read_only": flag, "management": flag, "parameters": "identifier-allowlist",
                "foreground": "gateway-outcome", "background": []}
    return {
        "read_only": read_only(service, name),
        "management": name not in DATA_EVENTS.get(service, ()),
        "parameters": "identifier-allowlist",
        "foreground": FOREGROUND.get((service, name), "gateway-outcome"),
        "background": BACKGROUND.get(service, []),
    }


def main(argv):
    output, headers = argv[1], sorted(argv[2:])
    inventory = {}
    fingerprints = {}
    for header in headers:
        with open(header, "rb") as source:
            raw = source.read()
        text = raw.decode("utf-8")
        service = SERVICE.search(text)
        names = NAMES.search(text)
        if not service or not names:
            sys.exit(f"{header}: expected `service = \"...\"` and `names{{...}};`")
        table = inventory.setdefault(service.group(1), {})
        for name in LITERAL.findall(names.group(1)):
            if name in table:
                sys.exit(f"{header}: operation {name} listed twice")
            table[name] = entry(service.group(1), name)
        cut = header.rfind("/src/routes/")
        relative = header[cut + 1:] if cut >= 0 else header
        fingerprints[relative] = hashlib.sha256(raw).hexdigest()
    inventory["_dispatch_fingerprints"] = fingerprints
    text = json.dumps(inventory, sort_keys=True, separators=(",", ":"))
    if ')inventory"' in text:
        sys.exit("the inventory cannot be embedded as a raw string")
    source = (
        "// Generated by scripts/operation_inventory.py from the request layers' operation lists.\n"
        "#include \"services/observability/registry/inventory.hpp\"\n\n"
        "namespace quoravin::services::observability::registry::inventory {\n\n"
        f"const std::string_view V = R\"inventory({text})inventory\";\n\n"
        "}  // namespace quoravin::services::observability::registry::inventory\n")
    previous = None
    if os.path.exists(output):
        with open(output) as existing:
            previous = existing.read()
    if previous != source:
        os.makedirs(os.path.dirname(output), exist_ok=True)
        with open(output, "w") as out:
            out.write(source)


if __name__ == "__main__":
    main(sys.argv)
