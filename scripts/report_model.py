#!/usr/bin/env python3
"""The S3 model of the report-configuration and metadata-table operations.

Two steps:

    report_model.py reduce SERVICE-2.JSON[.GZ] OUTPUT.json
        Reduces botocore's published S3 model (2006-03-01) to the operations of OPERATIONS that
        it holds and the shapes their inputs and outputs reach (error shapes are not followed),
        without documentation texts. The result is the vendored text
        third_party/aws-models/s3/2006-03-01/reports-2.json; run it again when botocore is
        upgraded, with the new release's model.

    report_model.py complete REPORTS-2.JSON
        Adds to the vendored text, in place, what the published model lacks (HAND_OPERATIONS,
        HAND_SHAPES, HAND_MEMBERS); `reduce` adds them too.

    report_model.py embed REPORTS-2.JSON OUTPUT.cpp
        Writes the C++ source that compiles the vendored text into the executable as
        `quoravin::routes::s3::reports::models::text()`.
"""

import gzip
import json
import os
import sys

# The operations the reports routes serve. botocore 1.43.11 models 24 of them; the annotation
# operations and UpdateBucketMetadataAnnotationTableConfiguration are not published there yet.
OPERATIONS = [
    "PutBucketInventoryConfiguration", "GetBucketInventoryConfiguration",
    "DeleteBucketInventoryConfiguration", "ListBucketInventoryConfigurations",
    "PutBucketAnalyticsConfiguration", "GetBucketAnalyticsConfiguration",
    "DeleteBucketAnalyticsConfiguration", "ListBucketAnalyticsConfigurations",
    "PutBucketMetricsConfiguration", "GetBucketMetricsConfiguration",
    "DeleteBucketMetricsConfiguration", "ListBucketMetricsConfigurations",
    "PutBucketIntelligentTieringConfiguration", "GetBucketIntelligentTieringConfiguration",
    "DeleteBucketIntelligentTieringConfiguration", "ListBucketIntelligentTieringConfigurations",
    "CreateBucketMetadataConfiguration", "CreateBucketMetadataTableConfiguration",
    "UpdateBucketMetadataJournalTableConfiguration",
    "UpdateBucketMetadataInventoryTableConfiguration",
    "UpdateBucketMetadataAnnotationTableConfiguration",
    "DeleteBucketMetadataConfiguration", "DeleteBucketMetadataTableConfiguration",
    "GetBucketMetadataConfiguration", "GetBucketMetadataTableConfiguration",
    "PutObjectAnnotation", "GetObjectAnnotation", "DeleteObjectAnnotation",
    "ListObjectAnnotations",
]


def without_documentation(value):
    if isinstance(value, dict):
        return {k: without_documentation(v) for k, v in value.items()
                if k not in ("documentation", "documentationUrl")}
    if isinstance(value, list):
        return [without_documentation(v) for v in value]
    return value


def reachable(shapes, roots):
    seen = set()
    pending = list(roots)
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        shape = shapes[name]
        references = list(shape.get("members", {}).values())
        references += [shape[part] for part in ("member", "key", "value") if part in shape]
        pending += [reference["shape"] for reference in references]
    return seen


# What botocore 1.43.11 lacks, added by hand after the reduction: the four annotation
# operations, UpdateBucketMetadataAnnotationTableConfiguration, the annotation section of
# MetadataConfiguration and its result. Members already published are never replaced.
NS = {"uri": "http://s3.amazonaws.com/doc/2006-03-01/"}
BUCKET = {"contextParam": {"name": "Bucket"}, "location": "uri", "locationName": "Bucket",
          "shape": "BucketName"}
KEY = {"location": "uri", "locationName": "Key", "shape": "ObjectKey"}
VERSION = {"location": "querystring", "locationName": "versionId", "shape": "ObjectVersionId"}
NAME = {"location": "querystring", "locationName": "annotationName", "shape": "AnnotationName"}
IF_MATCH = {"location": "header", "locationName": "x-amz-object-if-match",
            "shape": "AnnotationIfMatch"}
OWNER = {"location": "header", "locationName": "x-amz-expected-bucket-owner",
         "shape": "AccountId"}
VERSION_HEADER = {"location": "header", "locationName": "x-amz-object-version-id",
                  "shape": "ObjectVersionId"}
ETAG_HEADER = {"location": "header", "locationName": "ETag", "shape": "AnnotationETag"}
CHECKSUM = {"location": "header", "locationName": "x-amz-sdk-checksum-algorithm",
            "shape": "ChecksumAlgorithm"}
MD5 = {"location": "header", "locationName": "Content-MD5", "shape": "ContentMD5"}


def annotation_operation(name, method, output=None, code=None):
    entry = {"http": {"method": method, "requestUri": "/{Bucket}/{Key+}?annotation"},
             "input": {"shape": name + "Request"}, "name": name}
    if output:
        entry["output"] = {"shape": name + "Output"}
    if code:
        entry["http"]["responseCode"] = code
    return entry


HAND_OPERATIONS = {
    "UpdateBucketMetadataAnnotationTableConfiguration": {
        "http": {"method": "PUT", "requestUri": "/{Bucket}?metadataAnnotationTable"},
        "httpChecksum": {"requestAlgorithmMember": "ChecksumAlgorithm",
                         "requestChecksumRequired": True},
        "input": {"shape": "UpdateBucketMetadataAnnotationTableConfigurationRequest"},
        "name": "UpdateBucketMetadataAnnotationTableConfiguration",
        "staticContextParams": {"UseS3ExpressControlEndpoint": {"value": True}}},
    "PutObjectAnnotation": annotation_operation("PutObjectAnnotation", "PUT", True),
    "GetObjectAnnotation": annotation_operation("GetObjectAnnotation", "GET", True),
    "DeleteObjectAnnotation": annotation_operation("DeleteObjectAnnotation", "DELETE", True, 204),
    "ListObjectAnnotations": annotation_operation("ListObjectAnnotations", "GET", True),
}

HAND_SHAPES = {
    "AnnotationName": {"max": 256, "min": 1, "type": "string"},
    "AnnotationPrefix": {"type": "string"},
    "AnnotationIfMatch": {"type": "string"},
    "AnnotationETag": {"type": "string"},
    "AnnotationPayload": {"type": "blob"},
    "AnnotationCount": {"type": "integer"},
    "MaxAnnotationResults": {"type": "integer"},
    "AnnotationContinuationToken": {"type": "string"},
    "AnnotationRole": {"type": "string"},
    "AnnotationLastModified": {"type": "string"},
    "AnnotationContentLength": {"type": "long"},
    "AnnotationConfigurationState": {"enum": ["ENABLED", "DISABLED"], "type": "string"},
    "AnnotationEntry": {"members": {"AnnotationName": {"shape": "AnnotationName"}},
                        "type": "structure"},
    "AnnotationEntryList": {"flattened": True, "member": {"shape": "AnnotationEntry"},
                            "type": "list"},
    "AnnotationTableConfiguration": {
        "members": {"ConfigurationState": {"shape": "AnnotationConfigurationState"},
                    "EncryptionConfiguration": {"shape": "MetadataTableEncryptionConfiguration"},
                    "Role": {"shape": "AnnotationRole"}},
        "required": ["ConfigurationState"], "type": "structure"},
    "AnnotationTableConfigurationResult": {
        "members": {"ConfigurationState": {"shape": "AnnotationConfigurationState"},
                    "Role": {"shape": "AnnotationRole"},
                    "TableArn": {"shape": "S3TablesArn"},
                    "TableName": {"shape": "S3TablesName"},
                    "TableStatus": {"shape": "MetadataTableStatus"}},
        "required": ["ConfigurationState"], "type": "structure"},
    "UpdateBucketMetadataAnnotationTableConfigurationRequest": {
        "members": {"AnnotationTableConfiguration": {
                        "locationName": "AnnotationTableConfiguration",
                        "shape": "AnnotationTableConfiguration", "xmlNamespace": NS},
                    "Bucket": BUCKET, "ChecksumAlgorithm": CHECKSUM, "ContentMD5": MD5,
                    "ExpectedBucketOwner": OWNER},
        "payload": "AnnotationTableConfiguration",
        "required": ["Bucket", "AnnotationTableConfiguration"], "type": "structure"},
    "PutObjectAnnotationRequest": {
        "members": {"AnnotationName": NAME, "AnnotationPayload": {"shape": "AnnotationPayload"},
                    "Bucket": BUCKET, "ChecksumAlgorithm": CHECKSUM, "ContentMD5": MD5,
                    "ExpectedBucketOwner": OWNER, "IfMatch": IF_MATCH, "Key": KEY,
                    "VersionId": VERSION},
        "payload": "AnnotationPayload", "required": ["Bucket", "Key", "AnnotationName"],
        "type": "structure"},
    "PutObjectAnnotationOutput": {
        "locationName": "PutObjectAnnotation",
        "members": {"AnnotationName": {"shape": "AnnotationName"}, "ETag": ETAG_HEADER,
                    "Key": {"shape": "ObjectKey"}, "ObjectVersionId": VERSION_HEADER},
        "type": "structure"},
    "GetObjectAnnotationRequest": {
        "members": {"AnnotationName": NAME, "Bucket": BUCKET, "ExpectedBucketOwner": OWNER,
                    "Key": KEY, "VersionId": VERSION},
        "required": ["Bucket", "Key", "AnnotationName"], "type": "structure"},
    "GetObjectAnnotationOutput": {
        "members": {"AnnotationPayload": {"shape": "AnnotationPayload"},
                    "ContentLength": {"location": "header", "locationName": "Content-Length",
                                      "shape": "AnnotationContentLength"},
                    "ETag": ETAG_HEADER,
                    "LastModified": {"location": "header", "locationName": "Last-Modified",
                                     "shape": "AnnotationLastModified"},
                    "ObjectVersionId": VERSION_HEADER},
        "payload": "AnnotationPayload", "type": "structure"},
    "DeleteObjectAnnotationRequest": {
        "members": {"AnnotationName": NAME, "Bucket": BUCKET, "ExpectedBucketOwner": OWNER,
                    "IfMatch": IF_MATCH, "Key": KEY, "VersionId": VERSION},
        "required": ["Bucket", "Key", "AnnotationName"], "type": "structure"},
    "DeleteObjectAnnotationOutput": {
        "locationName": "DeleteObjectAnnotation",
        "members": {"ObjectVersionId": VERSION_HEADER}, "type": "structure"},
    "ListObjectAnnotationsRequest": {
        "members": {"AnnotationPrefix": {"location": "querystring",
                                         "locationName": "annotation-prefix",
                                         "shape": "AnnotationPrefix"},
                    "Bucket": BUCKET,
                    "ContinuationToken": {"location": "querystring",
                                          "locationName": "continuation-token",
                                          "shape": "AnnotationContinuationToken"},
                    "ExpectedBucketOwner": OWNER, "Key": KEY,
                    "MaxAnnotationResults": {"location": "querystring",
                                             "locationName": "max-annotation-results",
                                             "shape": "MaxAnnotationResults"},
                    "VersionId": VERSION},
        "required": ["Bucket", "Key"], "type": "structure"},
    "ListObjectAnnotationsOutput": {
        "locationName": "ListObjectAnnotations",
        "members": {"AnnotationCount": {"shape": "AnnotationCount"},
                    "AnnotationPrefix": {"shape": "AnnotationPrefix"},
                    "Annotations": {"locationName": "AnnotationEntry",
                                    "shape": "AnnotationEntryList"},
                    "Bucket": {"shape": "BucketName"}, "Key": {"shape": "ObjectKey"},
                    "MaxAnnotationResults": {"shape": "MaxAnnotationResults"},
                    "NextContinuationToken": {"shape": "AnnotationContinuationToken"},
                    "ObjectVersionId": VERSION_HEADER},
        "type": "structure"},
}

# Members added to published shapes.
HAND_MEMBERS = {
    "MetadataConfiguration": {"AnnotationTableConfiguration":
                              {"shape": "AnnotationTableConfiguration"}},
    "MetadataConfigurationResult": {"AnnotationTableConfigurationResult":
                                    {"shape": "AnnotationTableConfigurationResult"}},
}


def add_missing(reduced):
    """Adds HAND_OPERATIONS, HAND_SHAPES and HAND_MEMBERS where the model lacks them."""
    for name, entry in HAND_OPERATIONS.items():
        reduced["operations"].setdefault(name, entry)
    for name, shape in HAND_SHAPES.items():
        reduced["shapes"].setdefault(name, shape)
    for name, members in HAND_MEMBERS.items():
        for member, reference in members.items():
            reduced["shapes"][name]["members"].setdefault(member, reference)
    reduced["shapes"].setdefault("ObjectVersionId", {"type": "string"})
    return reduced


def reduce(source, output):
    opener = gzip.open if source.endswith(".gz") else open
    with opener(source, "rt", encoding="utf-8") as handle:
        document = json.load(handle)
    operations = {name: document["operations"][name] for name in OPERATIONS
                  if name in document["operations"]}
    roots = [operation[side]["shape"] for operation in operations.values()
             for side in ("input", "output") if side in operation]
    names = reachable(document["shapes"], roots)
    reduced = add_missing({
        "metadata": document["metadata"],
        "operations": operations,
        "shapes": {name: document["shapes"][name] for name in sorted(names)},
    })
    text = json.dumps(without_documentation(reduced), indent=1, sort_keys=True,
                      ensure_ascii=False)
    with open(output, "w", encoding="utf-8") as out:
        out.write(text + "\n")
    print(f"{len(operations)} operations, {len(names)} shapes")


def embed(source, output):
    with open(source, "rb") as handle:
        compact = json.dumps(json.loads(handle.read()), separators=(",", ":"), sort_keys=True,
                             ensure_ascii=False).encode("utf-8")
    lines = []
    for start in range(0, len(compact), 24):
        lines.append("    " + ",".join(str(b) for b in compact[start:start + 24]) + ",")
    text = ("// Generated by scripts/report_model.py from third_party/aws-models/s3; do not edit.\n"
            "#include \"routes/s3/reports/models.hpp\"\n\n"
            "namespace quoravin::routes::s3::reports::models {\n\nnamespace {\n\n"
            "const unsigned char bytes[] = {\n" + "\n".join(lines) + "\n};\n\n"
            "}  // namespace\n\n"
            "std::string_view text() {\n"
            "    return {reinterpret_cast<const char*>(bytes), sizeof bytes};\n}\n\n"
            "}  // namespace quoravin::routes::s3::reports::models\n")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    temporary = output + ".tmp"
    with open(temporary, "w") as out:
        out.write(text)
    os.replace(temporary, output)


def complete(path):
    """Adds the hand-written parts to a vendored model in place."""
    with open(path, encoding="utf-8") as handle:
        document = add_missing(json.load(handle))
    text = json.dumps(document, indent=1, sort_keys=True, ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text + "\n")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "complete":
        complete(sys.argv[2])
    elif len(sys.argv) != 4 or sys.argv[1] not in ("reduce", "embed"):
        raise SystemExit("usage: report_model.py reduce|embed SOURCE OUTPUT | complete MODEL")
    else:
        (reduce if sys.argv[1] == "reduce" else embed)(sys.argv[2], sys.argv[3])
