// The AWS SDK for JavaScript v3 against the server's DynamoDB: creates a table with a global
// secondary index, writes and reads items through lib-dynamodb's document client (put, get,
// query on the key and on the index, an update whose condition fails and one that succeeds),
// writes a batch, scans in pages and deletes the table. Each step checks what the client got;
// the script prints one JSON line of what it saw and exits 0, or throws.
//
//   node dynamodb_client.mjs TABLE   (endpoint, region and credentials from the environment:
//                                     QUORAVIN_ENDPOINT, AWS_REGION, AWS_ACCESS_KEY_ID,
//                                     AWS_SECRET_ACCESS_KEY)

import assert from "node:assert/strict";

import {
  ConditionalCheckFailedException,
  CreateTableCommand,
  DeleteTableCommand,
  DescribeTableCommand,
  DynamoDBClient,
  ResourceNotFoundException,
  waitUntilTableExists,
} from "@aws-sdk/client-dynamodb";
import {
  BatchWriteCommand,
  DynamoDBDocumentClient,
  GetCommand,
  PutCommand,
  QueryCommand,
  UpdateCommand,
  paginateScan,
} from "@aws-sdk/lib-dynamodb";

const table = process.argv[2];
const client = new DynamoDBClient({
  endpoint: process.env.QUORAVIN_ENDPOINT,
  region: process.env.AWS_REGION,
  credentials: {
    accessKeyId: process.env.AWS_ACCESS_KEY_ID,
    secretAccessKey: process.env.AWS_SECRET_ACCESS_KEY,
  },
  maxAttempts: 1,
});
const documents = DynamoDBDocumentClient.from(client);
const seen = {};

await client.send(new CreateTableCommand({
  TableName: table,
  AttributeDefinitions: [
    { AttributeName: "pk", AttributeType: "S" },
    { AttributeName: "sk", AttributeType: "S" },
    { AttributeName: "team", AttributeType: "S" },
    { AttributeName: "score", AttributeType: "N" },
  ],
  KeySchema: [
    { AttributeName: "pk", KeyType: "HASH" },
    { AttributeName: "sk", KeyType: "RANGE" },
  ],
  GlobalSecondaryIndexes: [{
    IndexName: "by-team",
    KeySchema: [
      { AttributeName: "team", KeyType: "HASH" },
      { AttributeName: "score", KeyType: "RANGE" },
    ],
    Projection: { ProjectionType: "ALL" },
  }],
  BillingMode: "PAY_PER_REQUEST",
}));
await waitUntilTableExists({ client, maxWaitTime: 30, minDelay: 1, maxDelay: 1 },
  { TableName: table });
const described = await client.send(new DescribeTableCommand({ TableName: table }));
assert.equal(described.Table.TableStatus, "ACTIVE");
assert.deepEqual(described.Table.GlobalSecondaryIndexes.map((index) => index.IndexName),
  ["by-team"]);

// One item of every kind of value the document client marshals, read back as it was put.
const item = {
  pk: "user#1", sk: "profile", team: "red", score: 42,
  name: "Ada", ratio: 0.125, active: true, nothing: null,
  tags: new Set(["a", "b"]), counts: new Set([1, 2, 3]),
  data: new Uint8Array([0, 1, 2, 254, 255]),
  address: { city: "Zurich", lines: ["Street 1", 2] },
};
await documents.send(new PutCommand({ TableName: table, Item: item }));
const got = await documents.send(new GetCommand({
  TableName: table, Key: { pk: "user#1", sk: "profile" }, ConsistentRead: true,
}));
assert.deepEqual(got.Item, item);

for (const [sk, team, score] of [["order#1", "red", 7], ["order#2", "blue", 9],
  ["order#3", "red", 50]]) {
  await documents.send(new PutCommand({ TableName: table, Item: { pk: "user#1", sk, team, score } }));
}
const orders = await documents.send(new QueryCommand({
  TableName: table,
  KeyConditionExpression: "pk = :pk AND begins_with(sk, :prefix)",
  ExpressionAttributeValues: { ":pk": "user#1", ":prefix": "order#" },
  ScanIndexForward: false,
}));
assert.deepEqual(orders.Items.map((order) => order.sk), ["order#3", "order#2", "order#1"]);
const red = await documents.send(new QueryCommand({
  TableName: table, IndexName: "by-team",
  KeyConditionExpression: "team = :team AND score BETWEEN :low AND :high",
  ExpressionAttributeValues: { ":team": "red", ":low": 1, ":high": 45 },
}));
assert.deepEqual(red.Items.map((order) => [order.sk, order.score]),
  [["order#1", 7], ["profile", 42]]);
seen.query = { key: orders.Count, index: red.Count };

// An update whose condition fails changes nothing and hands back the stored item when asked.
await assert.rejects(documents.send(new UpdateCommand({
  TableName: table, Key: { pk: "user#1", sk: "profile" },
  UpdateExpression: "SET score = :new",
  ConditionExpression: "score > :limit",
  ExpressionAttributeValues: { ":new": 1, ":limit": 100 },
  ReturnValuesOnConditionCheckFailure: "ALL_OLD",
})), (error) => {
  assert.ok(error instanceof ConditionalCheckFailedException, `${error.name}: ${error.message}`);
  assert.equal(error.$metadata.httpStatusCode, 400);
  assert.deepEqual(error.Item.score, { N: "42" });
  seen.refused = error.name;
  return true;
});
const updated = await documents.send(new UpdateCommand({
  TableName: table, Key: { pk: "user#1", sk: "profile" },
  UpdateExpression: "SET score = score + :step, #n = :name REMOVE nothing ADD tags :more",
  ConditionExpression: "attribute_exists(pk) AND score = :old",
  ExpressionAttributeNames: { "#n": "name" },
  ExpressionAttributeValues: { ":step": 8, ":name": "Ada L.", ":old": 42, ":more": new Set(["c"]) },
  ReturnValues: "UPDATED_NEW",
}));
assert.deepEqual(updated.Attributes, { score: 50, name: "Ada L.", tags: new Set(["a", "b", "c"]) });
const after = await documents.send(new GetCommand({
  TableName: table, Key: { pk: "user#1", sk: "profile" }, ConsistentRead: true,
}));
assert.equal(after.Item.score, 50);
assert.equal("nothing" in after.Item, false);

// A batch of 25 puts (DynamoDB's most), written again for what it leaves unprocessed.
let requests = [];
for (let i = 0; i < 25; i++) {
  requests.push({ PutRequest: { Item: { pk: `batch#${i % 5}`, sk: `n#${i}`, team: "green", score: i } } });
}
let rounds = 0;
while (requests.length && rounds < 10) {
  const written = await documents.send(new BatchWriteCommand({ RequestItems: { [table]: requests } }));
  requests = written.UnprocessedItems?.[table] ?? [];
  rounds++;
}
assert.equal(requests.length, 0);

// A scan in pages of seven: every item once.
const scanned = [];
let pages = 0;
for await (const page of paginateScan({ client: documents, pageSize: 7 }, { TableName: table })) {
  pages++;
  assert.ok(page.Count <= 7);
  scanned.push(...page.Items.map((each) => `${each.pk}/${each.sk}`));
}
assert.equal(scanned.length, 29);
assert.equal(new Set(scanned).size, 29);
assert.equal(pages, 5);
seen.scan = { items: scanned.length, pages };

await client.send(new DeleteTableCommand({ TableName: table }));
// The table may linger as DELETING for a while; it goes in the end.
const deadline = Date.now() + 30000;
for (;;) {
  try {
    await client.send(new DescribeTableCommand({ TableName: table }));
  } catch (error) {
    if (error instanceof ResourceNotFoundException) break;
    throw error;
  }
  assert.ok(Date.now() < deadline, "the table was not deleted in time");
  await new Promise((resolve) => setTimeout(resolve, 200));
}
seen.deleted = true;

console.log(JSON.stringify(seen));
