// The AWS SDK for JavaScript v3 against the server's S3, path-style: creates a bucket, puts,
// reads back and heads an object, lists a prefix in pages, uploads a body of several parts
// through lib-storage's Upload, deletes every key and the bucket. Each step checks what the
// client got; the script prints one JSON line of what it saw and exits 0, or throws.
//
//   node s3_client.mjs BUCKET   (endpoint, region and credentials from the environment:
//                                QUORAVIN_ENDPOINT, AWS_REGION, AWS_ACCESS_KEY_ID,
//                                AWS_SECRET_ACCESS_KEY)

import assert from "node:assert/strict";
import { randomBytes, createHash } from "node:crypto";

import {
  CreateBucketCommand,
  DeleteBucketCommand,
  DeleteObjectsCommand,
  GetObjectCommand,
  HeadBucketCommand,
  HeadObjectCommand,
  ListObjectsV2Command,
  NoSuchKey,
  NotFound,
  PutObjectCommand,
  S3Client,
  paginateListObjectsV2,
} from "@aws-sdk/client-s3";
import { Upload } from "@aws-sdk/lib-storage";

const MiB = 1024 * 1024;
const bucket = process.argv[2];
const s3 = new S3Client({
  endpoint: process.env.QUORAVIN_ENDPOINT,
  region: process.env.AWS_REGION,
  credentials: {
    accessKeyId: process.env.AWS_ACCESS_KEY_ID,
    secretAccessKey: process.env.AWS_SECRET_ACCESS_KEY,
  },
  forcePathStyle: true,
  maxAttempts: 1,
});

const md5 = (bytes) => createHash("md5").update(bytes).digest("hex");
const seen = {};

await s3.send(new CreateBucketCommand({ Bucket: bucket }));
await s3.send(new HeadBucketCommand({ Bucket: bucket }));

// One object: the bytes read back are those put, and HEAD describes them.
const body = randomBytes(300 * 1024 + 7);
const put = await s3.send(new PutObjectCommand({
  Bucket: bucket, Key: "docs/report.bin", Body: body,
  ContentType: "application/x-report", Metadata: { owner: "peer-js" },
}));
assert.equal(put.ETag, `"${md5(body)}"`);
assert.ok(put.ChecksumCRC32, "the client sent a CRC32 of the body and the reply confirms it");
// With ChecksumMode the client checks the body it reads against the checksum it is given.
const got = await s3.send(new GetObjectCommand({
  Bucket: bucket, Key: "docs/report.bin", ChecksumMode: "ENABLED",
}));
assert.equal(got.ChecksumCRC32, put.ChecksumCRC32);
assert.deepEqual(Buffer.from(await got.Body.transformToByteArray()), body);
assert.equal(got.ETag, put.ETag);
assert.equal(got.ContentType, "application/x-report");
const head = await s3.send(new HeadObjectCommand({ Bucket: bucket, Key: "docs/report.bin" }));
assert.equal(head.ContentLength, body.length);
assert.equal(head.ETag, put.ETag);
assert.deepEqual(head.Metadata, { owner: "peer-js" });
seen.head = { length: head.ContentLength, etag: head.ETag };

// A ranged read, and the errors the client maps to its own exception classes.
const range = await s3.send(new GetObjectCommand({
  Bucket: bucket, Key: "docs/report.bin", Range: "bytes=100-199",
}));
assert.deepEqual(Buffer.from(await range.Body.transformToByteArray()), body.subarray(100, 200));
assert.equal(range.ContentRange, `bytes 100-199/${body.length}`);
await assert.rejects(s3.send(new GetObjectCommand({ Bucket: bucket, Key: "docs/absent" })),
  (error) => error instanceof NoSuchKey);
await assert.rejects(s3.send(new HeadObjectCommand({ Bucket: bucket, Key: "docs/absent" })),
  (error) => error instanceof NotFound && error.$metadata.httpStatusCode === 404);

// A listing of one prefix in pages of three: every key once, in order, and nothing outside it.
const listed = [];
for (let i = 0; i < 8; i++) listed.push(`list/item-${String(i).padStart(2, "0")}`);
for (const key of [...listed, "listless", "other/x"]) {
  await s3.send(new PutObjectCommand({ Bucket: bucket, Key: key, Body: key }));
}
const pages = [];
for await (const page of paginateListObjectsV2({ client: s3, pageSize: 3 },
  { Bucket: bucket, Prefix: "list/" })) {
  pages.push(page);
}
assert.deepEqual(pages.map((page) => page.KeyCount), [3, 3, 2]);
assert.deepEqual(pages.map((page) => page.IsTruncated), [true, true, false]);
assert.deepEqual(pages.flatMap((page) => page.Contents.map((item) => item.Key)), listed);
assert.equal(pages[0].Contents[0].Size, listed[0].length);
const folders = await s3.send(new ListObjectsV2Command({ Bucket: bucket, Delimiter: "/" }));
assert.deepEqual(folders.CommonPrefixes.map((item) => item.Prefix), ["docs/", "list/", "other/"]);
assert.deepEqual(folders.Contents.map((item) => item.Key), ["listless"]);
seen.pages = pages.map((page) => page.Contents.map((item) => item.Key));

// A body of 12 MiB and a little more in parts of 5 MiB: three parts, read back whole.
const large = randomBytes(12 * MiB + 1234);
const upload = new Upload({
  client: s3,
  params: { Bucket: bucket, Key: "large/blob.bin", Body: large },
  partSize: 5 * MiB,
  queueSize: 2,
  leavePartsOnError: false,
});
const parts = [];
upload.on("httpUploadProgress", (progress) => parts.push(progress.part));
const uploaded = await upload.done();
assert.match(uploaded.ETag, /^"[0-9a-f]{32}-3"$/);
const whole = await s3.send(new GetObjectCommand({
  Bucket: bucket, Key: "large/blob.bin", ChecksumMode: "ENABLED",
}));
assert.equal(whole.ContentLength, large.length);
assert.ok(Buffer.from(await whole.Body.transformToByteArray()).equals(large));
const largeHead = await s3.send(new HeadObjectCommand({ Bucket: bucket, Key: "large/blob.bin" }));
assert.equal(largeHead.ETag, uploaded.ETag);
seen.multipart = { etag: uploaded.ETag, length: largeHead.ContentLength,
  parts: [...new Set(parts)].sort() };

// Every key goes in one DeleteObjects call; the bucket is empty after it and can go.
const all = [];
for await (const page of paginateListObjectsV2({ client: s3 }, { Bucket: bucket })) {
  all.push(...(page.Contents ?? []).map((item) => item.Key));
}
assert.equal(all.length, 12);
const deleted = await s3.send(new DeleteObjectsCommand({
  Bucket: bucket, Delete: { Objects: all.map((Key) => ({ Key })) },
}));
assert.equal((deleted.Errors ?? []).length, 0, JSON.stringify(deleted.Errors));
assert.deepEqual(deleted.Deleted.map((item) => item.Key).sort(), [...all].sort());
const empty = await s3.send(new ListObjectsV2Command({ Bucket: bucket }));
assert.equal(empty.KeyCount, 0);
await s3.send(new DeleteBucketCommand({ Bucket: bucket }));
await assert.rejects(s3.send(new HeadBucketCommand({ Bucket: bucket })),
  (error) => error.$metadata.httpStatusCode === 404);
seen.deleted = all.length;

console.log(JSON.stringify(seen));
