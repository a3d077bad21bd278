#!/usr/bin/env python3
"""Serializes S3 Control requests with botocore's own serializer, as the SDKs send them.

Prints the fixtures that the codec's unit tests decode (botocore_requests.json beside this
script): per call its operation, method, path, query pairs, headers and body.

    botocore_requests.py > botocore_requests.json
"""

import json
import sys
from urllib.parse import urlencode

import botocore.serialize
import botocore.session

ACCOUNT = "123456789012"
CALLS = [
    ("GetAccessPoint", {"AccountId": ACCOUNT, "Name": "ap1"}),
    ("ListAccessPoints", {"AccountId": ACCOUNT, "Bucket": "bucket1", "MaxResults": 7}),
    ("PutPublicAccessBlock", {
        "AccountId": ACCOUNT,
        "PublicAccessBlockConfiguration": {
            "BlockPublicAcls": True, "IgnorePublicAcls": False,
            "BlockPublicPolicy": True, "RestrictPublicBuckets": False}}),
    ("CreateBucket", {
        "Bucket": "bucket1", "ObjectLockEnabledForBucket": True,
        "CreateBucketConfiguration": {"LocationConstraint": "us-west-2"}}),
]


def fixtures():
    model = botocore.session.get_session().get_service_model("s3control")
    serializer = botocore.serialize.create_serializer(model.metadata["protocol"])
    out = []
    for operation, params in CALLS:
        request = serializer.serialize_to_request(params, model.operation_model(operation))
        query = request["query_string"]
        pairs = [[k, v] for k, values in query.items()
                 for v in (values if isinstance(values, list) else [values])] \
            if isinstance(query, dict) else []
        body = request["body"]
        out.append({
            "operation": operation,
            "method": request["method"],
            "path": request["url_path"],
            "query": [[k, str(v)] for k, v in pairs],
            "headers": {k.lower(): str(v) for k, v in request["headers"].items()},
            "body": body.decode() if isinstance(body, bytes) else body,
        })
    return out


if __name__ == "__main__":
    json.dump(fixtures(), sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")
