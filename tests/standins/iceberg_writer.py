#!/usr/bin/env python3
"""A stand-in for the Python interpreter the metadata-table writer runs on (PyArrow and
PyIceberg are in no system package and tests pull nothing from a registry).

Run as `iceberg_writer.py -c PROGRAM`:
- the dependency probe (PROGRAM imports pyarrow): exits 0, or 1 when the mode is "probe-fail";
- anything else is taken as the writer: it reads the job from standard input, loads the table's
  metadata through the server's S3 API at the job's "origin" with the job's session, prints
  {"metadataLocation": ..., "unchanged": true} when the table holds the job's checkpoint, and
  otherwise writes the rows as one JSON-lines data file (not Parquet), a manifest list and a new
  format-version 2 metadata file with one more snapshot and the checkpoint property, and prints
  {"metadataLocation": ..., "rows": N}.

The mode is the text of the file named by QUORAVIN_ICEBERG_STANDIN_MODE (none: normal):
"probe-fail", "exit-1", "silent" (exit 0, no output), "oversize" (4,097 bytes of output),
"sleep" (sleeps past any limit). Each run appends one line "run" to QUORAVIN_ICEBERG_STANDIN_LOG
when that is set.
"""

import json
import os
import sys
import time
import uuid

from appended_lines import append_line  # a sibling of this script

CHECKPOINT = "quoravin.projection-checkpoint"


def mode():
    path = os.environ.get("QUORAVIN_ICEBERG_STANDIN_MODE")
    if not path or not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as handle:
        return handle.read().strip()


def split(location):
    rest = location[len("s3://"):]
    bucket, _, key = rest.partition("/")
    return bucket, key


def write(job):
    import boto3
    from botocore.config import Config

    client = boto3.client(
        "s3", endpoint_url=job["origin"], region_name=job["region"],
        aws_access_key_id=job["key"], aws_secret_access_key=job["secret"],
        aws_session_token=job["token"], config=Config(s3={"addressing_style": "path"}))
    bucket, key = split(job["metadata"])
    document = json.loads(client.get_object(Bucket=bucket, Key=key)["Body"].read())
    properties = document.setdefault("properties", {})
    if properties.get(CHECKPOINT) == job["checkpoint"]:
        return {"metadataLocation": job["metadata"], "unchanged": True}
    location = document["location"].rstrip("/")
    _, base = split(location)
    schema = next(s for s in document["schemas"]
                  if s["schema-id"] == document["current-schema-id"])
    names = [f["name"] for f in schema["fields"]]
    lines = "".join(json.dumps({n: row.get(n) for n in names}, sort_keys=True) + "\n"
                    for row in job["rows"])
    data_files = []
    if lines:
        # No rows, no data file (and no empty upload).
        data_key = f"{base}/data/{uuid.uuid4()}.jsonl"
        client.put_object(Bucket=bucket, Key=data_key, Body=lines.encode("utf-8"))
        data_files.append(f"s3://{bucket}/{data_key}")
    snapshot_id = int(time.time() * 1000) * 1000 + len(document.get("snapshots", [])) + 1
    sequence = document.get("last-sequence-number", 0) + 1
    list_key = f"{base}/metadata/snap-{snapshot_id}-{uuid.uuid4()}.avro"
    manifest = {"data-files": data_files, "record-count": len(job["rows"])}
    client.put_object(Bucket=bucket, Key=list_key, Body=json.dumps(manifest).encode("utf-8"))
    now = int(time.time() * 1000)
    snapshot = {"manifest-list": f"s3://{bucket}/{list_key}", "schema-id": schema["schema-id"],
                "sequence-number": sequence, "snapshot-id": snapshot_id,
                "summary": {"operation": "overwrite", "added-records": str(len(job["rows"]))},
                "timestamp-ms": now}
    current = document.get("current-snapshot-id")
    if current is not None and current != -1:
        snapshot["parent-snapshot-id"] = current
    document.setdefault("snapshots", []).append(snapshot)
    document["current-snapshot-id"] = snapshot_id
    document["refs"] = {"main": {"snapshot-id": snapshot_id, "type": "branch"}}
    document.setdefault("snapshot-log", []).append(
        {"snapshot-id": snapshot_id, "timestamp-ms": now})
    document.setdefault("metadata-log", []).append(
        {"metadata-file": job["metadata"], "timestamp-ms": document.get("last-updated-ms", now)})
    document["last-sequence-number"] = sequence
    document["last-updated-ms"] = now
    properties[CHECKPOINT] = job["checkpoint"]
    new_key = f"{base}/metadata/{uuid.uuid4()}.metadata.json"
    client.put_object(Bucket=bucket, Key=new_key, Body=json.dumps(document).encode("utf-8"))
    return {"metadataLocation": f"s3://{bucket}/{new_key}", "rows": len(job["rows"])}


def main():
    program = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "-c" else ""
    chosen = mode()
    if "import pyarrow" in program and "SqlCatalog" in program and "sys.stdin" not in program:
        return 1 if chosen == "probe-fail" else 0
    log = os.environ.get("QUORAVIN_ICEBERG_STANDIN_LOG")
    if log:
        append_line(log, "run")
    job = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    if chosen == "exit-1":
        return 1
    if chosen == "silent":
        return 0
    if chosen == "oversize":
        sys.stdout.write("x" * 4097)
        return 0
    if chosen == "sleep":
        time.sleep(3600)
        return 0
    print(json.dumps(write(job)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
