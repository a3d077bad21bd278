"""Helpers of the EFS end-to-end modules: a server with EC2's default network, signed raw
requests for what the SDKs will not send, and the backing directory of a file system."""
import json
import os

import botocore.auth
import botocore.awsrequest
import botocore.credentials

from harness import REGIONS, Server

FS_ID = r"fs-[0-9a-f]{17}"
NOT_FOUND = "Resource not found in this region"


# What a server's start needs to make EC2's default network, where mount targets go.
DEFAULT_NETWORK = {"NO_DEFAULTS": "false"}


def efs_server(config=None):
    """A server (not started) whose start makes EC2's default network."""
    return Server(config=config, env=DEFAULT_NETWORK)


def backing(server, file_system_id, region=REGIONS[0]):
    return os.path.join(server.data_dir, "efs", region, file_system_id)


def signed(server, method, path, body=None, query="", region=REGIONS[0]):
    """(status, lower-case headers, parsed JSON body or None) of one request signed for
    "elasticfilesystem" with the root's key; `body` bytes are sent as they are, anything else
    as JSON."""
    data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
    url = server.endpoint + path + ("?" + query if query else "")
    request = botocore.awsrequest.AWSRequest(method=method, url=url, data=data or b"",
                                             headers={"Content-Type": "application/json"})
    botocore.auth.SigV4Auth(botocore.credentials.Credentials(server.access_key,
                                                             server.secret_key),
                            "elasticfilesystem", region).add_auth(request)
    prepared = request.prepare()
    status, headers, reply = server.request(method, prepared.url[len(server.endpoint):],
                                            body=data or None, headers=dict(prepared.headers))
    return status, headers, json.loads(reply) if reply.strip() else None


def default_subnets(ec2):
    """{zone: subnet ID} of the default VPC's subnets, and the default VPC's ID."""
    vpc = ec2.describe_vpcs(Filters=[{"Name": "is-default", "Values": ["true"]}])["Vpcs"][0]
    subnets = ec2.describe_subnets(Filters=[{"Name": "vpc-id", "Values": [vpc["VpcId"]]}])
    return {s["AvailabilityZone"]: s["SubnetId"] for s in subnets["Subnets"]}, vpc["VpcId"]
