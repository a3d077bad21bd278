"""ECR image scans and the registry login token through boto3 on the stand-in docker: an image
put straight into the local registry scans as complete without findings (the SDK's waiter
included), an image the registry lacks is refused, and every token is fresh, twelve hours long
and points at the registry's plain-HTTP address."""
import base64
import hashlib
import http.client
import json
import time
import unittest

import test_ecr_repositories as repositories
from ecr_standin import StandinRegistryServer, registry_credentials
from harness import ACCOUNT_ID, error_of


def put_image(port, repository, tag, credentials):
    """Uploads a config and a layer blob and a manifest naming them under `tag` through the
    registry's V2 API, logged in with `credentials`; returns the manifest's digest."""
    from test_registry_image import push_blob
    config = json.dumps({"architecture": "amd64", "os": "linux", "rootfs": {
        "type": "layers", "diff_ids": []}}).encode()
    layer = b"layer of " + tag.encode()
    blobs = []
    for data in (config, layer):
        status, digest = push_blob(port, repository, data, credentials)
        assert status == 201, status
        blobs.append({"size": len(data), "digest": digest})
    media_type = "application/vnd.docker.distribution.manifest.v2+json"
    manifest = json.dumps({
        "schemaVersion": 2, "mediaType": media_type,
        "config": dict(blobs[0], mediaType="application/vnd.docker.container.image.v1+json"),
        "layers": [dict(blobs[1], mediaType="application/vnd.docker.image.rootfs.diff.tar.gzip")],
    }).encode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("PUT", f"/v2/{repository}/manifests/{tag}", body=manifest,
                           headers={"Content-Type": media_type, **credentials})
        reply = connection.getresponse()
        reply.read()
        assert reply.status == 201, reply.status
    finally:
        connection.close()
    return "sha256:" + hashlib.sha256(manifest).hexdigest()


def seconds(moment):
    return moment.timestamp()


class EcrScansTest(StandinRegistryServer, unittest.TestCase):

    def test_images_in_the_registry_scan_complete_without_findings(self):
        ecr = self.server.client("ecr")
        ecr.create_repository(repositoryName="team/scanned")
        digest = put_image(self.port, "us-east-1/team/scanned", "v1",
                           registry_credentials(self.server.client("ecr")))

        started = ecr.start_image_scan(repositoryName="team/scanned", imageId={"imageTag": "v1"})
        self.assertEqual(started["imageId"], {"imageDigest": digest, "imageTag": "v1"})
        self.assertEqual(started["imageScanStatus"], {
            "status": "COMPLETE", "description": "The scan was completed successfully."})
        self.assertEqual((started["registryId"], started["repositoryName"]),
                         (ACCOUNT_ID, "team/scanned"))
        self.assertNotIn("imageScanFindings", started)

        ecr.get_waiter("image_scan_complete").wait(
            repositoryName="team/scanned", imageId={"imageDigest": digest},
            WaiterConfig={"Delay": 1, "MaxAttempts": 2})

        before = int(time.time() * 1000) / 1000
        described = ecr.describe_image_scan_findings(repositoryName="team/scanned",
                                                     imageId={"imageTag": "v1"})
        after = time.time()
        findings = described["imageScanFindings"]
        self.assertEqual(findings["findings"], [])
        self.assertEqual(findings["findingSeverityCounts"], {})
        self.assertEqual(findings["imageScanCompletedAt"], findings["vulnerabilitySourceUpdatedAt"])
        self.assertLessEqual(before, seconds(findings["imageScanCompletedAt"]))
        self.assertLessEqual(seconds(findings["imageScanCompletedAt"]), after)
        self.assertEqual(described["imageScanStatus"]["status"], "COMPLETE")

        missing = ("ImageNotFoundException",
                   "The image with imageId {imageDigest:'null', imageTag:'v9'} does not exist "
                   "within the repository with name 'team/scanned' in the registry with id "
                   f"'{ACCOUNT_ID}'", 400)
        cases = [
            (lambda: ecr.describe_image_scan_findings(repositoryName="team/scanned",
                                                      imageId={"imageTag": "v9"}), missing),
            (lambda: ecr.start_image_scan(repositoryName="team/scanned",
                                          imageId={"imageTag": "v9"}), missing),
            (lambda: ecr.start_image_scan(
                repositoryName="team/scanned",
                imageId={"imageTag": "v1", "imageDigest": "sha256:" + "0" * 64}),
             ("InvalidParameterException", "Image tag does not match digest", 400)),
            (lambda: ecr.describe_image_scan_findings(repositoryName="team/none",
                                                      imageId={"imageTag": "v1"}),
             repositories.not_found("team/none")),
        ]
        for call, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(error_of(call), expected)

    def test_authorization_tokens_are_fresh_and_last_twelve_hours(self):
        ecr = self.server.client("ecr")
        before = int(time.time() * 1000) / 1000
        replies = [ecr.get_authorization_token(),
                   ecr.get_authorization_token(registryIds=[ACCOUNT_ID, "210987654321"])]
        after = time.time()
        tokens = []
        for reply in replies:
            self.assertEqual(len(reply["authorizationData"]), 1)
            data = reply["authorizationData"][0]
            self.assertEqual(data["proxyEndpoint"], f"http://localhost:{self.port}")
            self.assertEqual(len(data["authorizationToken"]), 56)
            user, _, password = base64.b64decode(data["authorizationToken"],
                                                 validate=True).decode().partition(":")
            self.assertEqual(user, "AWS")
            self.assertEqual(len(password), 36)
            expires = seconds(data["expiresAt"])
            self.assertLessEqual(before + 43200, expires)
            self.assertLessEqual(expires, after + 43200)
            tokens.append(data["authorizationToken"])
        self.assertNotEqual(tokens[0], tokens[1])


if __name__ == "__main__":
    unittest.main()
