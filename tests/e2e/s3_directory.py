"""What the directory-bucket tests share: the zone the server enables, the creation document,
bucket names in that zone and requests signed with session credentials as S3 Express clients
sign them (for the cases boto3 would not send)."""

import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import urllib3

ZONE = "use1-az4"
REGION = "us-east-1"
SERVER_CONFIG = {"s3": {"directory": {"zones": {ZONE: REGION}}}}
CONFIGURATION = {"Location": {"Type": "AvailabilityZone", "Name": ZONE},
                 "Bucket": {"Type": "Directory", "DataRedundancy": "SingleAvailabilityZone"}}


def name(base):
    return f"{base}--{ZONE}--x-s3"


def express(endpoint, method, bucket, key, credentials, body=b"", headers=None):
    """(status, body text) of a request signed for "s3express" with the session credentials."""
    url = f"{endpoint}/{bucket}/{urllib.parse.quote(key)}"
    request = botocore.awsrequest.AWSRequest(method=method, url=url, data=body,
                                             headers=headers or {})
    creds = botocore.credentials.Credentials(credentials["AccessKeyId"],
                                             credentials["SecretAccessKey"],
                                             credentials["SessionToken"])
    botocore.auth.S3ExpressAuth(creds, "s3express", REGION,
                                identity_cache=None).add_auth(request)
    reply = urllib3.PoolManager().request(method, url, body=body,
                                          headers=dict(request.headers.items()))
    return reply.status, reply.data.decode()
