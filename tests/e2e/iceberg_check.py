"""A small reader's check of Apache Iceberg table metadata files of format version 2, written
from the Iceberg table format's own description of table metadata (not from the server's code):
the required members and their JSON types, the table location, unique field ids and the last
column id, current ids naming entries that exist, the last partition id, the current snapshot
and the "main" branch, manifest lists under the table location, and the type strings that
readers accept.

This is a stand-in for an Iceberg library (none is packaged for the system, and the tests pull
nothing from a package registry). Run as a script: `python3 iceberg_check.py FILE [LOCATION]`
prints "OK" or the problems found and exits 0 or 1.
"""

import json
import re
import sys

PRIMITIVES = {"boolean", "int", "long", "float", "double", "date", "time", "timestamp",
              "timestamptz", "string", "uuid", "binary"}
DECIMAL = re.compile(r"^decimal\(\s*(\d+)\s*,\s*(\d+)\s*\)$")
FIXED = re.compile(r"^fixed\[(\d+)\]$")
UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")

# Table metadata members a version 2 file must hold, with their JSON types.
REQUIRED = {
    "format-version": int, "table-uuid": str, "location": str, "last-sequence-number": int,
    "last-updated-ms": int, "last-column-id": int, "schemas": list, "current-schema-id": int,
    "partition-specs": list, "default-spec-id": int, "last-partition-id": int,
    "sort-orders": list, "default-sort-order-id": int,
}
OPTIONAL = {"properties": dict, "current-snapshot-id": int, "snapshots": list,
            "snapshot-log": list, "metadata-log": list, "refs": dict}


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def of_type(value, kind):
    return is_int(value) if kind is int else isinstance(value, kind)


def check_type(value, ids, problems, where):
    """Checks one type; adds every field id found to `ids`."""
    def add(field_id, what):
        if not is_int(field_id):
            problems.append(f"{where}: {what} is not an integer")
        elif field_id in ids:
            problems.append(f"{where}: field id {field_id} is repeated")
        else:
            ids.add(field_id)

    if isinstance(value, str):
        decimal = DECIMAL.match(value)
        fixed = FIXED.match(value)
        if value in PRIMITIVES:
            return
        if decimal:
            precision, scale = int(decimal.group(1)), int(decimal.group(2))
            if not 1 <= precision <= 38 or scale > precision:
                problems.append(f"{where}: {value} is out of range")
            return
        if fixed and int(fixed.group(1)) >= 1:
            return
        problems.append(f"{where}: unknown type {value!r}")
        return
    if not isinstance(value, dict):
        problems.append(f"{where}: a type is a string or an object")
        return
    kind = value.get("type")
    if kind == "struct":
        fields = value.get("fields")
        if not isinstance(fields, list):
            problems.append(f"{where}: struct without fields")
            return
        names = set()
        for number, field in enumerate(fields):
            here = f"{where}.fields[{number}]"
            if not isinstance(field, dict):
                problems.append(f"{here}: not an object")
                continue
            add(field.get("id"), "id")
            name = field.get("name")
            if not isinstance(name, str) or not name:
                problems.append(f"{here}: no name")
            elif name in names:
                problems.append(f"{here}: name {name!r} is repeated")
            names.add(name)
            if not isinstance(field.get("required"), bool):
                problems.append(f"{here}: required is not a boolean")
            check_type(field.get("type"), ids, problems, here)
    elif kind == "list":
        add(value.get("element-id"), "element-id")
        if not isinstance(value.get("element-required"), bool):
            problems.append(f"{where}: element-required is not a boolean")
        check_type(value.get("element"), ids, problems, where + ".element")
    elif kind == "map":
        add(value.get("key-id"), "key-id")
        add(value.get("value-id"), "value-id")
        if not isinstance(value.get("value-required"), bool):
            problems.append(f"{where}: value-required is not a boolean")
        check_type(value.get("key"), ids, problems, where + ".key")
        check_type(value.get("value"), ids, problems, where + ".value")
    else:
        problems.append(f"{where}: unknown nested type {kind!r}")


def check(document, location=None):
    """The problems of one table metadata document (empty: it reads)."""
    problems = []
    if not isinstance(document, dict):
        return ["the metadata is not a JSON object"]
    for member, kind in REQUIRED.items():
        if member not in document:
            problems.append(f"{member} is missing")
        elif not of_type(document[member], kind):
            problems.append(f"{member} has the wrong type")
    for member, kind in OPTIONAL.items():
        if member in document and not of_type(document[member], kind):
            problems.append(f"{member} has the wrong type")
    if problems:
        return problems
    if document["format-version"] != 2:
        problems.append("format-version is not 2")
    if not UUID.match(document["table-uuid"]):
        problems.append("table-uuid is not a UUID")
    if location is not None and document["location"] != location:
        problems.append(f"location {document['location']!r} is not {location!r}")

    highest = 0
    schema_ids = set()
    for number, schema in enumerate(document["schemas"]):
        where = f"schemas[{number}]"
        if not isinstance(schema, dict) or schema.get("type") != "struct":
            problems.append(f"{where}: not a struct")
            continue
        if not is_int(schema.get("schema-id")):
            problems.append(f"{where}: schema-id is not an integer")
        schema_ids.add(schema.get("schema-id"))
        ids = set()
        check_type(schema, ids, problems, where)
        for identifier in schema.get("identifier-field-ids", []):
            if identifier not in ids:
                problems.append(f"{where}: identifier field {identifier} is no field")
        highest = max([highest, *ids])
    if document["last-column-id"] < highest:
        problems.append(f"last-column-id {document['last-column-id']} is below {highest}")
    if document["current-schema-id"] not in schema_ids:
        problems.append("current-schema-id names no schema")

    spec_ids, partition_fields = set(), [999]
    for partition in document["partition-specs"]:
        spec_ids.add(partition.get("spec-id"))
        partition_fields += [f.get("field-id", 0) for f in partition.get("fields", [])]
    if document["default-spec-id"] not in spec_ids:
        problems.append("default-spec-id names no entry of partition-specs")
    if document["last-partition-id"] < max(partition_fields):
        problems.append("last-partition-id is below the partition field ids")
    if document["default-sort-order-id"] not in {o.get("order-id")
                                                  for o in document["sort-orders"]}:
        problems.append("default-sort-order-id names no sort order")

    snapshots = {}
    for number, snapshot in enumerate(document.get("snapshots", [])):
        where = f"snapshots[{number}]"
        for member in ("snapshot-id", "timestamp-ms", "sequence-number"):
            if not is_int(snapshot.get(member)):
                problems.append(f"{where}: {member} is not an integer")
        if snapshot.get("sequence-number", 0) > document["last-sequence-number"]:
            problems.append(f"{where}: sequence-number is above last-sequence-number")
        manifest_list = snapshot.get("manifest-list")
        if not isinstance(manifest_list, str):
            problems.append(f"{where}: manifest-list is missing")
        elif not manifest_list.startswith(document["location"] + "/"):
            problems.append(f"{where}: manifest-list {manifest_list} is outside the table")
        snapshots[snapshot.get("snapshot-id")] = snapshot
    current = document.get("current-snapshot-id", -1)
    if current != -1 and current not in snapshots:
        problems.append("current-snapshot-id names no snapshot")
    refs = document.get("refs", {})
    for name, ref in refs.items():
        if ref.get("snapshot-id") not in snapshots:
            problems.append(f"refs.{name} names no snapshot")
        if ref.get("type") not in ("branch", "tag"):
            problems.append(f"refs.{name} is neither a branch nor a tag")
    if current != -1 and refs.get("main", {}).get("snapshot-id") != current:
        problems.append("refs.main is not the current snapshot")
    return problems


def main(arguments):
    with open(arguments[0], encoding="utf-8") as source:
        problems = check(json.load(source), arguments[1] if len(arguments) > 1 else None)
    print("\n".join(problems) if problems else "OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
