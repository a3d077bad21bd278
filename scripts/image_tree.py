"""What the local image scripts (scripts/lambda-images, scripts/registry-image, scripts/rds-images
…) share: running host programs, a root filesystem assembled from host files (`Tree`), the shared
libraries a program needs, the candidate records of Debian packages, and the import of a tree or
an archive as an image that carries a digest label of its inputs. An image whose label already
matches is left as it is."""
import hashlib
import io
import os
import struct
import subprocess
import sys
import tarfile
import tempfile

# Time limits of the host programs run here, in seconds.
QUICK, IMPORT = 30, 900
PROGRAM = os.path.basename(sys.argv[0])


def fail(text):
    sys.stderr.write(f"{PROGRAM}: {text}\n")
    sys.exit(1)


def run(argv, limit, data=None, cwd=None):
    """Runs a host program (never through a shell) and returns (exit code, output, errors)."""
    try:
        done = subprocess.run(argv, input=data, capture_output=True, timeout=limit, cwd=cwd)
    except FileNotFoundError:
        return 127, b"", f"{argv[0]}: not found".encode()
    except subprocess.TimeoutExpired:
        return 124, b"", f"{argv[0]} {argv[1]}: no answer within {limit} seconds".encode()
    return done.returncode, done.stdout, done.stderr


def engine_silence(docker):
    """None when a container engine answers through `docker`, else why not (one line)."""
    code, out, err = run([docker, "version", "--format", "{{.Server.Version}}"], QUICK)
    if code == 0 and out.strip():
        return None
    reason = (err or out).decode(errors="replace").strip().splitlines()
    return reason[-1] if reason else "no reply"


def is_static(path):
    """True when the ELF file has no program interpreter (no dynamic loader)."""
    with open(path, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", header, 32)
        phentsize, phnum = struct.unpack_from("<HH", header, 54)
        for index in range(phnum):
            f.seek(phoff + index * phentsize)
            if struct.unpack("<I", f.read(4))[0] == 3:  # PT_INTERP
                return False
    return True


class Tree:
    """A root filesystem to be: paths in the image mapped to host files, links or bytes."""

    def __init__(self):
        self.entries = {}

    def file(self, target, source):
        self.entries[target.lstrip("/")] = ("file", source)

    def data(self, target, content, mode=0o644):
        self.entries[target.lstrip("/")] = ("data", content, mode)

    def link(self, target, points_to):
        self.entries.setdefault(target.lstrip("/"), ("link", points_to))

    def folder(self, target, mode=0o755):
        self.entries[target.lstrip("/")] = ("dir", mode)

    def copy_host_path(self, path):
        """A host file as it is: a symbolic link stays one (and its target comes too)."""
        seen = set()
        while path not in seen:
            seen.add(path)
            if os.path.islink(path):
                points_to = os.readlink(path)
                self.link(path, points_to)
                path = os.path.normpath(os.path.join(os.path.dirname(path), points_to))
            else:
                self.file(path, path)
                return

    def digest(self, extra):
        sha = hashlib.sha256()
        for name in sorted(self.entries):
            entry = self.entries[name]
            sha.update(name.encode() + b"\0" + entry[0].encode() + b"\0")
            if entry[0] == "file":
                st = os.stat(entry[1])
                sha.update(oct(st.st_mode & 0o7777).encode())
                with open(entry[1], "rb") as f:
                    sha.update(hashlib.sha256(f.read()).digest())
            elif entry[0] == "data":
                sha.update(oct(entry[2]).encode() + hashlib.sha256(entry[1]).digest())
            else:
                sha.update(str(entry[1]).encode())
        sha.update("\0".join(extra).encode())
        return sha.hexdigest()

    def write_tar(self, out):
        with tarfile.open(fileobj=out, mode="w") as tar:
            folders = set()
            for name in self.entries:
                parts = name.split("/")
                folders.update("/".join(parts[:i]) for i in range(1, len(parts)))
            for name in sorted(folders | set(self.entries)):
                entry = self.entries.get(name, ("dir", 0o755))
                info = tarfile.TarInfo(name)
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                if entry[0] == "dir":
                    info.type, info.mode = tarfile.DIRTYPE, entry[1]
                    tar.addfile(info)
                elif entry[0] == "link":
                    info.type, info.linkname, info.mode = tarfile.SYMTYPE, entry[1], 0o777
                    tar.addfile(info)
                elif entry[0] == "data":
                    info.size, info.mode = len(entry[1]), entry[2]
                    tar.addfile(info, io.BytesIO(entry[1]))
                else:
                    st = os.stat(entry[1])
                    info.size, info.mode = st.st_size, st.st_mode & 0o7777
                    with open(entry[1], "rb") as f:
                        tar.addfile(info, f)


def libraries_of(paths):
    """The shared libraries (and the loader) that `ldd` names for these programs."""
    found = set()
    for path in paths:
        code, out, _ = run(["ldd", path], QUICK)
        if code != 0:
            continue
        for line in out.decode().splitlines():
            words = line.split()
            if "=>" in words and len(words) > words.index("=>") + 1:
                candidate = words[words.index("=>") + 1]
            else:
                candidate = words[0] if words else ""
            if candidate.startswith("/"):
                found.add(candidate)
    return found


def sha256_of(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def package_records(packages):
    """The fields of the candidate version of each named package in the package lists (name ->
    {field: value}, continuation lines left out); a name no list has a version of is missing."""
    code, out, _ = run(["apt-cache", "show", "--no-all-versions", *packages], QUICK)
    records = {}
    for paragraph in out.decode(errors="replace").split("\n\n"):
        fields = {}
        for line in paragraph.splitlines():
            name, colon, value = line.partition(":")
            if colon and not line.startswith((" ", "\t")):
                fields.setdefault(name, value.strip())
        if "Package" in fields and "Filename" in fields and "SHA256" in fields:
            records.setdefault(fields["Package"], fields)
    return records


def update_package_lists():
    """apt-get update, as root or through a sudo that asks for no password."""
    prefix = [] if os.geteuid() == 0 else ["sudo", "-n"]
    code, _, err = run(prefix + ["apt-get", "update", "-qq"], IMPORT)
    if code != 0:
        fail(f"apt-get update failed: {err.decode(errors='replace').strip()}")


def image_label(docker, image, label):
    """The value of the label on the local image, or None when there is no such image."""
    code, out, _ = run([docker, "image", "inspect", "--format",
                        "{{ index .Config.Labels \"" + label + "\" }}", image], QUICK)
    return out.decode().strip() if code == 0 else None


def import_archive(docker, image, archive, changes, label, digest):
    """`docker import` of the root filesystem in the tar file `archive` as `image`, with the
    Dockerfile-style `changes` and the label `label` set to `digest`."""
    argv = [docker, "import"]
    for change in changes + [f"LABEL {label}={digest}"]:
        argv += ["--change", change]
    code, _, err = run(argv + [archive, image], IMPORT)
    if code != 0:
        fail(f"docker import of {image} failed: {err.decode().strip()}")
    print(f"{image}: built ({digest[:12]})")


def build(docker, image, tree, changes, label):
    """Imports `tree` as `image` with the Dockerfile-style `changes` and the label `label` set to
    the digest of both; an image that already carries that digest is left alone."""
    digest = tree.digest(changes + [f"LABEL {label}="])
    if image_label(docker, image, label) == digest:
        print(f"{image}: unchanged ({digest[:12]})")
        return
    with tempfile.TemporaryDirectory(prefix=PROGRAM + "-") as work:
        archive = os.path.join(work, "rootfs.tar")
        with open(archive, "wb") as out:
            tree.write_tar(out)
        import_archive(docker, image, archive, changes, label, digest)
