// Subscribing through the bridge: what is advertised, each sample decoded with the schema it came
// with and compared field by field with what was published, and channels that go with their
// publishers.
"use strict";

const { describe, test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const fixtures = require("./fixtures");

describe("subscribing", () => {
  after(h.stopAll);

  const cases = [
    { type: "core/msg/RobotReport", file: "msg/RobotReport", yaml: fixtures.robotReport },
    {
      type: "core/msg/CommandUser",
      file: "msg/CommandUser",
      yaml: fixtures.commandUser,
      nested: ["core/EventUser", "nav_msgs/Odometry", "std_msgs/Header", "geometry_msgs/Pose"],
    },
  ];

  for (const c of cases) {
    test(`samples of ${c.type} arrive as published and decode with the schema sent`, async () => {
      const topic = h.uniqueName("report");
      const publisher = h.start(["pub", topic, c.type, c.yaml, "--rate", "20", "--times", "2000"]);
      const bridge = await h.startBridge(["--topics", topic]);
      const seen = h.connect(bridge.url);
      const channel = await h.until(`${topic} advertised`, () => h.channelOf(seen, topic));

      assert.deepEqual(seen.serverInfo.capabilities, ["connectionGraph"]);
      assert.ok(seen.serverInfo.supportedEncodings.includes("cdr"));
      assert.equal(typeof seen.serverInfo.sessionId, "string");
      assert.equal(channel.encoding, "cdr");
      assert.equal(channel.schemaName, c.type);
      assert.equal(channel.schemaEncoding, "ros2msg");
      // The definition as installed, then each nested type after its separator.
      assert.ok(channel.schema.startsWith(h.definition(c.file)), channel.schema.slice(0, 200));
      for (const nested of c.nested || []) {
        assert.ok(channel.schema.includes(`${"=".repeat(80)}\nMSG: ${nested}\n`), nested);
      }

      const subscription = seen.client.subscribe(channel.id);
      const message = await h.until("a sample", () =>
        seen.messages.find((m) => m.subscriptionId === subscription),
      );
      const bytes = h.bytesOf(message.data);
      assert.deepEqual([...bytes.slice(0, 2)], [0, 1], "the CDR little-endian encapsulation header");
      const decoded = h.readerFor(channel.schema).readMessage(bytes);
      assert.deepEqual(h.compareFields(decoded, fixtures.values(c.yaml)), []);
      // The receive time is this machine's clock, in nanoseconds.
      const ms = Number(message.timestamp / 1000000n);
      assert.ok(Math.abs(ms - Date.now()) < 60000, `receive time ${message.timestamp}`);

      // Unsubscribed: nothing more for that subscription.
      seen.client.unsubscribe(subscription);
      await new Promise((r) => setTimeout(r, 300));
      const count = seen.messages.length;
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(seen.messages.length, count);
      assert.deepEqual(seen.statuses, []);
      seen.client.close();
      await h.stop(publisher);
      assert.equal((await h.stop(bridge)).code, 0, bridge.stderrText);
    });
  }

  test("a topic of a type not served is advertised with its type and no schema, its bytes as sent", async () => {
    const topic = h.uniqueName("unknown");
    // Encapsulation header, then a CDR string "hello!!": 16 bytes, which Fast DDS carries without
    // padding them to a multiple of 4.
    const hex = "000100000800000068656c6c6f212100";
    const publisher = h.start([topic, "other_pkg::msg::dds_::Blob_", hex, "20", "2000"], {
      program: process.env.RAW_PUBLISHER,
    });
    const bridge = await h.startBridge();
    const seen = h.connect(bridge.url);
    const channel = await h.until(`${topic} advertised`, () => h.channelOf(seen, topic));
    assert.equal(channel.schemaName, "other_pkg/msg/Blob");
    assert.equal(channel.schema, "");
    assert.equal(channel.encoding, "cdr");
    const subscription = seen.client.subscribe(channel.id);
    const message = await h.until("a sample", () => seen.messages.find((m) => m.subscriptionId === subscription));
    assert.equal(Buffer.from(h.bytesOf(message.data)).toString("hex"), hex);
    seen.client.close();
    await h.stop(publisher);
    assert.equal((await h.stop(bridge)).code, 0, bridge.stderrText);
  });

  test("a channel is unadvertised when its last publisher leaves, and the graph shows who is there", async () => {
    const topic = h.uniqueName("leaving");
    const first = h.start(["pub", topic, "core/msg/EventCore", "{flag_1: true}", "--rate", "10", "--times", "2000"]);
    const second = h.start(["pub", topic, "core/msg/EventCore", "{flag_2: true}", "--rate", "10", "--times", "2000"]);
    const bridge = await h.startBridge();
    const seen = h.connect(bridge.url);
    const channel = await h.until(`${topic} advertised`, () => h.channelOf(seen, topic));
    seen.client.subscribe(channel.id);
    await h.until("a sample", () => seen.messages.length > 0);
    seen.client.subscribeConnectionGraph();
    const publishers = await h.until("both publishers in the graph", () => {
      for (const g of seen.graphs) {
        const entry = g.publishedTopics.find((t) => t.name === topic);
        if (entry && entry.publisherIds.length === 2) {
          return entry.publisherIds;
        }
      }
      return undefined;
    });
    assert.equal(new Set(publishers).size, 2);

    await h.stop(first);
    await new Promise((r) => setTimeout(r, 1000));
    assert.ok(seen.channels.has(channel.id), "one publisher is left: the channel stays");
    await h.stop(second);
    await h.until("the channel unadvertised", () => seen.unadvertised.includes(channel.id));
    await h.until("the topic gone from the graph", () =>
      seen.graphs.some((g) => g.removedTopics.includes(topic) ||
        g.publishedTopics.some((t) => t.name === topic && t.publisherIds.length === 0)),
    );
    // A publisher that comes back gets a new channel.
    const third = h.start(["pub", topic, "core/msg/EventCore", "{flag_3: true}", "--rate", "10", "--times", "2000"]);
    const again = await h.until("the topic advertised again", () => h.channelOf(seen, topic));
    assert.notEqual(again.id, channel.id);
    assert.deepEqual(seen.statuses, []);
    await h.stop(third);
    assert.equal((await h.stop(bridge)).code, 0);
  });
});
