"""S3 end to end through the ordinary S3 tools of Debian: rclone copies a tree into a bucket,
checks it against the source and lists it; restic keeps a repository in a bucket, backs a tree
up, checks and restores it; s3cmd makes a bucket, puts, lists, gets and deletes; ZS3, the Common
Lisp client, run by sbcl, reads the listings element by element in the order S3 writes them and
pages a listing of version 1 by its markers; git-annex's S3 remote reads the refusals of its first
call. Each tool is configured only through its environment
or a configuration file in the test's temporary directory, addressing the server path-style.

The tree holds nested folders, an empty file, a name with a space and an ampersand, and a file
of 11 MiB that rclone uploads in parts of 5 MiB.
"""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, ServerTestCase, in_ci

HERE = os.path.dirname(os.path.abspath(__file__))
MiB = 1024 * 1024
LARGE = 11 * MiB + 4321


def make_tree(root):
    """A small tree of files under `root`; {relative path: bytes}."""
    files = {
        "readme.txt": b"a small tree for the S3 tools\n",
        "empty": b"",
        "nested/notes.txt": b"one\ntwo\nthree\n" * 50,
        "nested/with space & more.txt": b"a name the tools must encode\n",
        "nested/deeper/data.bin": os.urandom(20 * 1024),
        "large.bin": os.urandom(LARGE),
    }
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(data)
    return files


def tree_of(root):
    """{relative path: SHA-256} of every file under `root`."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as data:
                found[os.path.relpath(full, root)] = hashlib.sha256(data.read()).hexdigest()
    return found


class S3ToolsTest(ServerTestCase):

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="quoravin-peer-tools-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.source = os.path.join(self.temp, "source")
        self.files = make_tree(self.source)
        self.s3 = self.server.client("s3")

    def run_tool(self, *command, env=None, timeout=120):
        """Runs `command` with a clean environment (HOME in the temporary directory); its
        standard output once it exited 0."""
        clean = {name: value for name, value in os.environ.items()
                 if not name.startswith(("AWS_", "RCLONE_", "RESTIC_"))}
        clean.update({"HOME": self.temp, "XDG_CONFIG_HOME": os.path.join(self.temp, ".config"),
                      "XDG_CACHE_HOME": os.path.join(self.temp, ".cache")})
        clean.update(env or {})
        done = subprocess.run(command, env=clean, cwd=self.temp, capture_output=True,
                              text=True, timeout=timeout)
        self.assertEqual(done.returncode, 0,
                         f"{' '.join(command)} failed:\n{done.stdout}\n{done.stderr}\n"
                         f"server:\n{self.server.output()[-4000:]}")
        return done.stdout

    def bucket_keys(self, bucket):
        keys = []
        for page in self.s3.get_paginator("list_objects_v2").paginate(Bucket=bucket):
            keys += [item["Key"] for item in page.get("Contents", [])]
        return keys

    def bucket_exists(self, bucket):
        return bucket in [each["Name"] for each in self.s3.list_buckets()["Buckets"]]

    def test_rclone_copy_check_list_delete(self):
        env = {
            "RCLONE_CONFIG": os.path.join(self.temp, "rclone.conf"),  # never written
            "RCLONE_CONFIG_QV_TYPE": "s3",
            "RCLONE_CONFIG_QV_PROVIDER": "Other",
            "RCLONE_CONFIG_QV_ENDPOINT": self.server.endpoint,
            "RCLONE_CONFIG_QV_REGION": "eu-west-1",
            "RCLONE_CONFIG_QV_LOCATION_CONSTRAINT": "eu-west-1",
            "RCLONE_CONFIG_QV_FORCE_PATH_STYLE": "true",
            "RCLONE_CONFIG_QV_ACCESS_KEY_ID": self.server.access_key,
            "RCLONE_CONFIG_QV_SECRET_ACCESS_KEY": self.server.secret_key,
            # Above 5 MiB in parts of 5 MiB: the large file goes up in three parts.
            "RCLONE_CONFIG_QV_UPLOAD_CUTOFF": "5Mi",
            "RCLONE_CONFIG_QV_CHUNK_SIZE": "5Mi",
            "RCLONE_LOW_LEVEL_RETRIES": "1",
            "RCLONE_RETRIES": "1",
        }
        remote = "qv:peer-rclone/tree"
        self.run_tool("rclone", "copy", self.source, remote, env=env)
        self.assertEqual(self.s3.get_bucket_location(Bucket="peer-rclone")["LocationConstraint"],
                         "eu-west-1")
        self.assertTrue(self.s3.head_object(Bucket="peer-rclone", Key="tree/large.bin")
                        ["ETag"].endswith('-3"'))
        # By size and MD5, then by the bytes read back.
        self.run_tool("rclone", "check", self.source, remote, env=env)
        self.run_tool("rclone", "check", "--download", self.source, remote, env=env)

        listed = json.loads(self.run_tool("rclone", "lsjson", "-R", "--files-only", "--hash",
                                          remote, env=env))
        self.assertEqual(
            {entry["Path"]: (entry["Size"], entry["Hashes"]["md5"]) for entry in listed},
            {path: (len(data), hashlib.md5(data).hexdigest())
             for path, data in self.files.items()})

        self.run_tool("rclone", "delete", remote, env=env)
        self.assertEqual(self.bucket_keys("peer-rclone"), [])
        self.run_tool("rclone", "rmdir", "qv:peer-rclone", env=env)
        self.assertFalse(self.bucket_exists("peer-rclone"))

    def test_restic_backup_check_restore(self):
        env = {
            "RESTIC_REPOSITORY": f"s3:{self.server.endpoint}/peer-restic/repository",
            "RESTIC_PASSWORD": "correct horse battery staple",
            "RESTIC_CACHE_DIR": os.path.join(self.temp, "restic-cache"),
            "AWS_ACCESS_KEY_ID": self.server.access_key,
            "AWS_SECRET_ACCESS_KEY": self.server.secret_key,
            "AWS_DEFAULT_REGION": "us-east-1",
        }
        self.run_tool("restic", "init", env=env)
        self.assertTrue(self.bucket_exists("peer-restic"))
        self.assertIn("repository/config", self.bucket_keys("peer-restic"))
        backup = self.run_tool("restic", "backup", "--json", "--host", "peer", self.source,
                               env=env)
        summary = [json.loads(line) for line in backup.splitlines()
                   if '"message_type":"summary"' in line]
        self.assertEqual(len(summary), 1, backup)
        self.assertEqual(summary[0]["total_files_processed"], len(self.files))

        self.run_tool("restic", "check", "--read-data", env=env)
        snapshots = json.loads(self.run_tool("restic", "snapshots", "--json", env=env))
        self.assertEqual([(each["hostname"], each["paths"]) for each in snapshots],
                         [("peer", [self.source])])

        target = os.path.join(self.temp, "restored")
        self.run_tool("restic", "restore", snapshots[0]["short_id"], "--target", target,
                      env=env)
        # restic restores the tree under its absolute path.
        restored = os.path.join(target, os.path.relpath(self.source, "/"))
        self.assertEqual(tree_of(restored), tree_of(self.source))

    def test_s3cmd_bucket_and_objects(self):
        host = f"127.0.0.1:{self.server.port}"
        config = os.path.join(self.temp, "s3cmd.cfg")
        with open(config, "w") as out:
            # host_bucket without %(bucket)s: the bucket goes in the path.
            out.write("[default]\n"
                      f"access_key = {self.server.access_key}\n"
                      f"secret_key = {self.server.secret_key}\n"
                      f"host_base = {host}\nhost_bucket = {host}\n"
                      "use_https = False\nsignature_v2 = False\n"
                      "bucket_location = us-east-1\n")

        def s3cmd(*arguments):
            return self.run_tool("s3cmd", "-c", config, "--no-progress", *arguments)

        s3cmd("mb", "s3://peer-s3cmd")
        self.assertTrue(self.bucket_exists("peer-s3cmd"))
        for path in ("readme.txt", "nested/with space & more.txt"):
            s3cmd("put", os.path.join(self.source, path), f"s3://peer-s3cmd/files/{path}")
        # Above the part size: s3cmd uploads in parts and names their ETags without quotes in
        # CompleteMultipartUpload.
        s3cmd("put", "--multipart-chunk-size-mb=5", os.path.join(self.source, "large.bin"),
              "s3://peer-s3cmd/files/large.bin")
        self.assertRegex(self.s3.head_object(Bucket="peer-s3cmd", Key="files/large.bin")["ETag"],
                         r'^"[0-9a-f]{32}-3"$')

        # s3cmd ls: DATE TIME SIZE URL, a line for each object.
        lines = s3cmd("ls", "--recursive", "s3://peer-s3cmd/files/").splitlines()
        self.assertEqual(
            sorted((line.split(None, 3)[2], line.split(None, 3)[3]) for line in lines),
            sorted((str(len(self.files[path])), f"s3://peer-s3cmd/files/{path}")
                   for path in ("readme.txt", "nested/with space & more.txt", "large.bin")))

        fetched = os.path.join(self.temp, "fetched")
        os.makedirs(fetched)
        for path in ("nested/with space & more.txt", "large.bin"):
            local = os.path.join(fetched, os.path.basename(path))
            s3cmd("get", f"s3://peer-s3cmd/files/{path}", local)
            with open(local, "rb") as data:
                self.assertEqual(data.read(), self.files[path], path)

        s3cmd("del", "--recursive", "--force", "s3://peer-s3cmd/files/")
        self.assertEqual(self.bucket_keys("peer-s3cmd"), [])
        s3cmd("rb", "s3://peer-s3cmd")
        self.assertFalse(self.bucket_exists("peer-s3cmd"))

    def test_zs3_lists_in_pages(self):
        if not (shutil.which("sbcl") and os.path.isdir("/usr/share/common-lisp/source/zs3")):
            (self.fail if in_ci() else self.skipTest)(
                "sbcl or ZS3 is not installed (scripts/bootstrap installs sbcl and cl-zs3)")
        env = {
            "QUORAVIN_ZS3_ENDPOINT": f"127.0.0.1:{self.server.port}",
            "QUORAVIN_ZS3_ACCESS_KEY": self.server.access_key,
            "QUORAVIN_ZS3_SECRET_KEY": self.server.secret_key,
            "QUORAVIN_ZS3_BUCKET": "peer-zs3",
            # ZS3 compiled once, kept beside the build (the first run takes about a minute).
            "XDG_CACHE_HOME": os.path.join(BUILD_DIR, "lisp-cache"),
        }
        out = self.run_tool("sbcl", "--script", os.path.join(HERE, "zs3_driver.lisp"), env=env,
                            timeout=600)
        lines = [line.split("\t") for line in out.splitlines()]
        self.assertIn("peer-zs3", lines[0][1:], out)
        self.assertEqual(lines[1:], [
            ["all-keys", "a/1=11", "a/2=11", "b=9", "c d=11", "z/9/x=13"],
            # Version 1 pages end with IsTruncated; ZS3 goes on after the last key it saw.
            ["page", "a/1", "a/2"], ["page", "b", "c d"], ["page", "z/9/x"],
            # Folded, a page holds keys and common prefixes alike and resumes at NextMarker.
            ["page", "b", "a/*"], ["page", "c d", "z/*"],
            ["get", "body of c d"],
            ["buckets"] + [name for name in lines[0][1:] if name != "peer-zs3"],
        ], out)
        self.assertFalse(self.bucket_exists("peer-zs3"))

    def test_git_annex_reads_the_refusals_of_its_first_call(self):
        """git-annex's S3 remote signs its version-4 calls for a region named after its host
        ("127.0.0.1"), and its version-2 calls are an outdated mechanism: both are refused, and
        git-annex reads each refusal as the S3 error it is, code and message."""
        if not shutil.which("git-annex"):
            (self.fail if in_ci() else self.skipTest)(
                "git-annex is not installed (scripts/bootstrap installs it)")
        repository = os.path.join(self.temp, "annexed")
        os.makedirs(repository)
        env = {"AWS_ACCESS_KEY_ID": self.server.access_key,
               "AWS_SECRET_ACCESS_KEY": self.server.secret_key,
               "GIT_AUTHOR_NAME": "peer", "GIT_AUTHOR_EMAIL": "peer@example.invalid",
               "GIT_COMMITTER_NAME": "peer", "GIT_COMMITTER_EMAIL": "peer@example.invalid"}

        def annex(*arguments, expect=0):
            clean = {name: value for name, value in os.environ.items()
                     if not name.startswith("AWS_")}
            clean.update({"HOME": self.temp}, **env)
            done = subprocess.run(arguments, env=clean, cwd=repository, capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(done.returncode != 0, bool(expect), done.stdout + done.stderr)
            return done.stdout + done.stderr

        annex("git", "init", "-q")
        annex("git", "annex", "init", "peer")
        # The server listens on loopback, which git-annex refuses unless told.
        annex("git", "config", "annex.security.allowed-ip-addresses", "all")
        cases = [
            ("v4", "AuthorizationHeaderMalformed",
             "the region '127.0.0.1' is wrong; expecting 'us-east-1'"),
            ("v2", "InvalidRequest", "Please use AWS4-HMAC-SHA256."),
        ]
        for signature, code, message in cases:
            with self.subTest(signature=signature):
                said = annex("git", "annex", "initremote", "peer-" + signature, "type=S3",
                             "encryption=none", "host=127.0.0.1", f"port={self.server.port}",
                             "protocol=http", "requeststyle=path", "bucket=peer-annex",
                             "signature=" + signature, expect=1)
                self.assertIn(f's3ErrorCode = "{code}"', said)
                self.assertIn(message, said)
        self.assertFalse(self.bucket_exists("peer-annex"))


if __name__ == "__main__":
    unittest.main()
