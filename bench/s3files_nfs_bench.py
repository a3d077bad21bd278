"""S3 Files over the wire, in one run (build with -DQUORAVIN_BENCH=ON): a server with the NFS
provider settings, the versioned bucket fsb, a file system over "data/" and its mount target;
then bench/s3files_nfs_bench with their addresses writes and reads a 32 MiB file in 128 KiB
chunks over NFSv3 (libnfs) beside PutObject and GetObject of the same chunks over signed HTTP,
and prints both with their ratio. bench/s3files_nfs_bench without arguments has the in-process
rows (idle pass at 1k and 100k objects, WRITE at 1k and 100k nodes).

    bench/s3files_nfs_bench.sh
"""

import json
import os
import subprocess
import sys

import loadkit

BUILD = os.environ.get("QUORAVIN_BUILD_DIR", "build")
TRUST = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "s3files.amazonaws.com"},
     "Action": "sts:AssumeRole"}]})
ACTIONS = {"s3:ListBucket": "arn:aws:s3:::fsb", "s3:GetObject": "arn:aws:s3:::fsb/*",
           "s3:PutObject": "arn:aws:s3:::fsb/*", "s3:DeleteObject": "arn:aws:s3:::fsb/*"}
NFS = {"files_nfs": {
    "bind_ip": "127.0.0.1", "advertised_ipv4": "127.0.0.1", "max_cache_bytes": 64 << 20,
    "subnets": {"subnet-0123abcd": {"vpc_id": "vpc-0123abcd", "availability_zone_id": "use1-az1",
                                    "security_groups": {"sg-0123abcd": ["127.0.0.1"]}}}}}


def main():
    program = os.path.join(BUILD, "bench", "s3files_nfs_bench")
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is not built: configure {BUILD} with -DQUORAVIN_BENCH=ON")
    server = loadkit.start_server({"s3": NFS})
    try:
        s3 = loadkit.client(server, "s3")
        s3.create_bucket(Bucket="fsb")
        s3.put_bucket_versioning(Bucket="fsb", VersioningConfiguration={"Status": "Enabled"})
        iam = loadkit.client(server, "iam")
        role = iam.create_role(RoleName="fsrole", AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]
        iam.put_role_policy(RoleName="fsrole", PolicyName="bucket", PolicyDocument=json.dumps({
            "Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Action": action, "Resource": resource}
                for action, resource in ACTIONS.items()]}))
        files = loadkit.client(server, "s3files")
        fs = files.create_file_system(bucket="arn:aws:s3:::fsb", prefix="data/",
                                      roleArn=role)["fileSystemId"]
        target = files.create_mount_target(fileSystemId=fs, subnetId="subnet-0123abcd",
                                           securityGroups=["sg-0123abcd"])
        port = target["ResponseMetadata"]["HTTPHeaders"]["x-quoravin-nfs-port"]
        access, secret = loadkit.credentials(server)
        done = subprocess.run([program, server.endpoint, access, secret, port, "fsb"],
                              timeout=1800)
        sys.exit(done.returncode)
    finally:
        server.close()


if __name__ == "__main__":
    main()
