// The text of the Iceberg projection writer program (PyArrow and PyIceberg). It reads the job
// from standard input, loads the table's metadata through the server's S3 API with the job's
// session, answers "unchanged" when the table holds the job's checkpoint, and otherwise
// overwrites the table's data with the rows and the checkpoint in one transaction of a local
// SQL catalog in a temporary directory, checks the row count and prints the new location.
#include "services/s3/production_reports/iceberg_writer.hpp"

namespace quoravin::services::s3::production_reports {

namespace {

constexpr std::string_view kWriterProgram = R"PROGRAM(
import json
import os
import shutil
import sys
import tempfile

import pyarrow as pa
from pyiceberg.catalog.sql import SqlCatalog
from pyiceberg.io.pyarrow import schema_to_pyarrow
from pyiceberg.table import StaticTable

CHECKPOINT = "quoravin.projection-checkpoint"


def main():
    job = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    properties = {
        "s3.endpoint": job["origin"],
        "s3.access-key-id": job["key"],
        "s3.secret-access-key": job["secret"],
        "s3.session-token": job["token"],
        "s3.region": job["region"],
        "s3.force-virtual-addressing": "false",
    }
    current = StaticTable.from_metadata(job["metadata"], properties=properties)
    if current.metadata.properties.get(CHECKPOINT) == job["checkpoint"]:
        print(json.dumps({"metadataLocation": job["metadata"], "unchanged": True}))
        return 0
    schema = schema_to_pyarrow(current.schema())
    directory = tempfile.mkdtemp(dir=job["work_dir"])
    try:
        catalog = SqlCatalog(
            "projection",
            uri="sqlite:///" + os.path.join(directory, "catalog.db"),
            warehouse="file://" + directory,
            **properties,
        )
        catalog.create_namespace("projection")
        table = catalog.register_table("projection.rows", job["metadata"])
        names = [field.name for field in schema]
        columns = {name: [row.get(name) for row in job["rows"]] for name in names}
        data = pa.Table.from_pydict(columns, schema=schema)
        with table.transaction() as transaction:
            transaction.overwrite(data)
            transaction.set_properties({CHECKPOINT: job["checkpoint"]})
        table = catalog.load_table("projection.rows")
        location = table.metadata_location
        written = StaticTable.from_metadata(location, properties=properties)
        if written.scan().to_arrow().num_rows != len(job["rows"]):
            return 1
        print(json.dumps({"metadataLocation": location, "rows": len(job["rows"])}))
        return 0
    finally:
        shutil.rmtree(directory, ignore_errors=True)


sys.exit(main())
)PROGRAM";

}  // namespace

std::string_view writer_program() { return kWriterProgram; }

}  // namespace quoravin::services::s3::production_reports
