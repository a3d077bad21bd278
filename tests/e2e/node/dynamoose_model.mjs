// dynamoose against the server's DynamoDB: a model with a schema (a hash key, a global index,
// a set and timestamps) creates its table, saves, gets, queries on its key and its index,
// updates, has a save and an update refused by their conditions, deletes an item and the
// table. Each step checks what the model got; the script prints one JSON line of what it saw
// and exits 0, or throws.
//
//   node dynamoose_model.mjs TABLE   (endpoint, region and credentials from the environment:
//                                     QUORAVIN_ENDPOINT, AWS_REGION, AWS_ACCESS_KEY_ID,
//                                     AWS_SECRET_ACCESS_KEY)

import assert from "node:assert/strict";

import dynamoose from "dynamoose";

const tableName = process.argv[2];
const ddb = new dynamoose.aws.ddb.DynamoDB({
  endpoint: process.env.QUORAVIN_ENDPOINT,
  region: process.env.AWS_REGION,
  credentials: {
    accessKeyId: process.env.AWS_ACCESS_KEY_ID,
    secretAccessKey: process.env.AWS_SECRET_ACCESS_KEY,
  },
  maxAttempts: 1,
});
dynamoose.aws.ddb.set(ddb);
const seen = {};

const Cat = dynamoose.model("Cat", new dynamoose.Schema({
  id: { type: String, hashKey: true },
  owner: { type: String, index: { name: "ownerIndex", type: "global" } },
  name: { type: String, required: true },
  age: Number,
  toys: { type: Set, schema: [String] },
}, { timestamps: true }));
const table = new dynamoose.Table(tableName, [Cat], {
  throughput: "ON_DEMAND",
  initialize: false,
  waitForActive: { enabled: true, check: { timeout: 30000, frequency: 200 } },
});
await table.initialize();
const described = await ddb.describeTable({ TableName: tableName });
assert.deepEqual(described.Table.GlobalSecondaryIndexes.map((index) => index.IndexName),
  ["ownerIndex"]);

await new Cat({ id: "c1", owner: "ann", name: "Tom", age: 3, toys: new Set(["ball"]) }).save();
await new Cat({ id: "c2", owner: "ann", name: "Kit", age: 1 }).save();
await new Cat({ id: "c3", owner: "bob", name: "Max", age: 7 }).save();

const tom = await Cat.get("c1");
assert.equal(tom.name, "Tom");
assert.equal(tom.age, 3);
assert.deepEqual(tom.toys, new Set(["ball"]));
assert.equal(typeof tom.createdAt, "object");
seen.get = tom.toJSON().name;

const byKey = await Cat.query("id").eq("c2").exec();
assert.deepEqual(byKey.map((cat) => cat.name), ["Kit"]);
const byOwner = await Cat.query("owner").eq("ann").using("ownerIndex").exec();
assert.deepEqual(byOwner.map((cat) => cat.id).sort(), ["c1", "c2"]);
seen.query = { key: byKey.count, index: byOwner.count };

const older = await Cat.update({ id: "c1" }, { age: 4, $ADD: { toys: ["mouse"] } });
assert.equal(older.age, 4);
assert.deepEqual(older.toys, new Set(["ball", "mouse"]));

// A save that must not overwrite, and an update whose condition fails: both refused by the
// server with ConditionalCheckFailedException, and the stored cat is as it was.
const refusals = [];
await assert.rejects(new Cat({ id: "c1", owner: "eve", name: "Imposter" }).save({ overwrite: false }),
  (error) => { refusals.push(error.name); return error.name === "ConditionalCheckFailedException"; });
await assert.rejects(Cat.update({ id: "c2" }, { age: 30 },
  { condition: new dynamoose.Condition("age").gt(10) }),
(error) => { refusals.push(error.name); return error.name === "ConditionalCheckFailedException"; });
const still = await Cat.get("c1");
assert.equal(still.name, "Tom");
assert.equal(still.owner, "ann");
assert.equal((await Cat.get("c2")).age, 1);
seen.refused = refusals;

await Cat.delete("c3");
assert.equal(await Cat.get("c3"), undefined);
assert.equal((await Cat.scan().exec()).count, 2);

await ddb.deleteTable({ TableName: tableName });
seen.deleted = true;

console.log(JSON.stringify(seen));
