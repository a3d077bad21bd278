"""ECR's image operations through boto3 and the AWS CLI against the registry that the stand-in
docker runs: blobs go in through the registry's own API, manifests through PutImage, and every
answer about images comes back from the registry, also after a restart of the server."""
import hashlib
import json
import subprocess
import sys
import unittest

from ecr_standin import StandinRegistryServer, registry_credentials
from harness import ACCOUNT_ID, error_of, poll
from test_registry_image import STANDIN

OCI_MANIFEST = "application/vnd.oci.image.manifest.v1+json"
OCI_CONFIG = "application/vnd.oci.image.config.v1+json"


def digest_of(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


class EcrImagesTest(StandinRegistryServer, unittest.TestCase):
    def manifest(self, layer, path="us-east-1/team/img"):
        """An OCI image manifest over a config and one layer, both pushed as blobs of the
        repository's registry path; returns its text."""
        from test_registry_image import push_blob
        config = json.dumps({"architecture": "amd64", "os": "linux"}).encode()
        credentials = registry_credentials(self.server.client("ecr"))
        pushed = [push_blob(self.port, path, data, credentials) for data in (config, layer)]
        for status, _ in pushed:
            self.assertEqual(status, 201)
        return json.dumps({
            "schemaVersion": 2, "mediaType": OCI_MANIFEST,
            "config": {"mediaType": OCI_CONFIG, "digest": pushed[0][1], "size": len(config)},
            "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip",
                        "digest": pushed[1][1], "size": len(layer)}]})

    def test_images_live_in_the_registry(self):
        ecr = self.server.client("ecr")
        ecr.create_repository(repositoryName="team/img")
        first = self.manifest(b"first layer")
        second = self.manifest(b"the second layer, longer")
        one, two = digest_of(first.encode()), digest_of(second.encode())

        put = ecr.put_image(repositoryName="team/img", imageManifest=first, imageTag="v2")["image"]
        self.assertEqual(put["imageId"], {"imageDigest": one, "imageTag": "v2"})
        self.assertEqual(put["imageManifestMediaType"], OCI_MANIFEST)
        self.assertEqual(put["registryId"], ACCOUNT_ID)
        self.assertEqual(error_of(lambda: ecr.put_image(repositoryName="team/img",
                                                        imageManifest=first, imageTag="v2")),
                         ("ImageAlreadyExistsException",
                          f"Image with digest '{one}' and tag 'v2' already exists in the "
                          f"repository with name 'team/img' in registry with id '{ACCOUNT_ID}'",
                          400))
        got = ecr.batch_get_image(repositoryName="team/img",
                                  imageIds=[{"imageTag": "v2"}, {"imageTag": "missing"}])
        self.assertEqual([i["imageManifest"] for i in got["images"]], [first])
        self.assertEqual([(f["imageId"], f["failureCode"]) for f in got["failures"]],
                         [({"imageTag": "missing"}, "ImageNotFound")])
        # A manifest whose layer the registry does not have is refused.
        missing = json.loads(first)
        missing["layers"][0]["digest"] = digest_of(b"never pushed")
        self.assertEqual(error_of(lambda: ecr.put_image(
            repositoryName="team/img", imageManifest=json.dumps(missing), imageTag="x"))[0],
            "LayersNotFoundException")

        for tag in ("a", "b", "c"):
            ecr.put_image(repositoryName="team/img", imageManifest=second, imageTag=tag)
        deleted = self.cli("batch-delete-image", "--repository-name", "team/img",
                           "--image-ids", "imageTag=a")
        self.assertEqual(deleted["imageIds"], [{"imageDigest": two, "imageTag": "a"}])
        self.assertEqual(deleted["failures"], [])
        expected_ids = [{"imageDigest": two, "imageTag": "b"},
                        {"imageDigest": two, "imageTag": "c"},
                        {"imageDigest": one, "imageTag": "v2"}]
        self.assertEqual(self.cli("list-images", "--repository-name", "team/img")["imageIds"],
                         expected_ids)
        details = self.cli("describe-images", "--repository-name", "team/img")["imageDetails"]
        self.assertEqual([(d["imageDigest"], d["imageTags"], d["imageSizeInBytes"],
                           d["imageManifestMediaType"], d["artifactMediaType"]) for d in details],
                         [(two, ["b", "c"], len(b"the second layer, longer"), OCI_MANIFEST,
                           OCI_CONFIG),
                          (one, ["v2"], len(b"first layer"), OCI_MANIFEST, OCI_CONFIG)])

        # The catalog starts empty again; the registry's volume keeps the images.
        self.server.stop()
        self.server.start()
        ecr = self.server.client("ecr")
        ecr.create_repository(repositoryName="team/img")
        self.assertEqual(ecr.list_images(repositoryName="team/img")["imageIds"], expected_ids)

        self.assertEqual(error_of(lambda: ecr.delete_repository(repositoryName="team/img"))[0],
                         "RepositoryNotEmptyException")
        ecr.delete_repository(repositoryName="team/img", force=True)
        self.assertEqual(error_of(lambda: ecr.list_images(repositoryName="team/img"))[0],
                         "RepositoryNotFoundException")
        ecr.create_repository(repositoryName="team/img")
        self.assertEqual(ecr.list_images(repositoryName="team/img")["imageIds"], [])

    def test_a_registry_that_died_is_run_anew_on_its_volume(self):
        """PutImage and BatchDeleteImage tell the registry's host when the registry fails them,
        so that the next call (here the client's retry) runs it anew on its volume instead of
        every call failing until the server restarts."""
        ecr = self.server.client("ecr")
        ecr.create_repository(repositoryName="team/died")
        first = self.manifest(b"kept through a death", "us-east-1/team/died")
        ecr.put_image(repositoryName="team/died", imageManifest=first, imageTag="v1")
        name = next(call[1] for call in self.docker_calls()
                    if call[:1] == ["inspect"] and call[1].startswith("quoravin-ecr-registry-"))

        def docker(*arguments):
            return subprocess.run([sys.executable, STANDIN, *arguments], env=self.env,
                                  capture_output=True, text=True, timeout=60)

        def running():
            shown = docker("inspect", name)
            return shown.returncode == 0 and json.loads(shown.stdout)[0]["State"]["Running"]

        def kill():
            self.assertEqual(docker("kill", name).returncode, 0)
            poll(lambda: not running(), deadline=30)

        # The harness's clients try a call twice: the first attempt finds the registry gone.
        kill()
        ecr.put_image(repositoryName="team/died", imageManifest=first, imageTag="v2")
        kill()
        deleted = ecr.batch_delete_image(repositoryName="team/died", imageIds=[{"imageTag": "v2"}])
        self.assertEqual(deleted["failures"], [])
        self.assertTrue(running())
        got = ecr.batch_get_image(repositoryName="team/died", imageIds=[{"imageTag": "v1"}])
        self.assertEqual([i["imageManifest"] for i in got["images"]], [first])

if __name__ == "__main__":
    unittest.main()
