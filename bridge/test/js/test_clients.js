// Clients that read slowly, come and go, and a bridge that is stopped: a slow client loses only
// its own oldest samples and is told how many; the others and the domain go on; a stop closes
// every client and ends with status 0.
"use strict";

const { describe, test, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const h = require("./harness");

describe("clients and stopping", () => {
  after(h.stopAll);

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  test("a client that stops reading loses its own oldest samples and is told how many", async () => {
    // 4 MB reports at 10 Hz: a client that reads nothing fills its queue within seconds.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "core_bridge_"));
    const file = path.join(dir, "big.yaml");
    fs.writeFileSync(file, `robot_state: 7\nheight_map: [${new Array(1000000).fill("0.5").join(", ")}]\n`);
    const topic = h.uniqueName("big");
    const publisher = h.start(["pub", topic, "RobotReport", "--file", file, "--rate", "10", "--times", "1000"]);
    const bridge = await h.startBridge();
    const slow = h.connect(bridge.url);
    const steady = h.connect(bridge.url);
    const channel = await h.until(`${topic} advertised`, () => h.channelOf(slow, topic) && h.channelOf(steady, topic));
    await h.until("the steady client's channel", () => h.channelOf(steady, topic));
    slow.client.subscribe(channel.id);
    steady.client.subscribe(channel.id);
    await h.until("samples for both", () => slow.messages.length > 0 && steady.messages.length > 0);
    // Keeps only the count of what it got: 4 MB each.
    const counted = (seen) => {
      seen.count = seen.messages.length;
      seen.client.on("message", () => seen.count++);
      seen.messages = [];
    };
    counted(slow);
    counted(steady);

    slow.ws._socket.pause();
    const before = steady.count;
    await sleep(8000);
    const during = steady.count - before;
    // 80 published meanwhile; the steady client is not held back by the slow one (a bridge that
    // waited on the slow client would give it next to none).
    assert.ok(during >= 16, `the steady client got ${during} samples in 8 s`);
    slow.ws._socket.resume();
    const warning = await h.until("the slow client's warning", () => slow.statuses.find((s) => s.level === 1));
    const dropped = Number(/(\d+) samples? (was|were) dropped/.exec(warning.message)[1]);
    assert.ok(dropped > 0, warning.message);
    assert.equal(slow.statuses.filter((s) => s.level === 1).length, 1, "one warning");
    // It goes on receiving once it reads again.
    const resumed = slow.count;
    await h.until("samples after the pause", () => slow.count > resumed + 5);
    assert.deepEqual(steady.statuses, [], "the steady client lost nothing");
    slow.client.close();
    steady.client.close();
    await h.stop(publisher);
    assert.equal((await h.stop(bridge)).code, 0, bridge.stderrText);
    fs.rmSync(dir, { recursive: true });
  });

  test("clients that come and go, closing or dropping their connection, leave the bridge serving", async () => {
    const topic = h.uniqueName("churn");
    h.start(["pub", topic, "core/msg/EventCore", "{flag_1: true}", "--rate", "50", "--times", "10000"]);
    const bridge = await h.startBridge();
    for (let i = 0; i < 12; i++) {
      const seen = h.connect(bridge.url);
      const channel = await h.until(`${topic} advertised`, () => h.channelOf(seen, topic));
      seen.client.subscribe(channel.id);
      await h.until("a sample", () => seen.messages.length > 0);
      if (i % 2 === 0) {
        seen.client.close();
      } else {
        seen.ws.terminate(); // no closing handshake
      }
      await h.until("the client gone", () => seen.closed !== undefined);
    }
    const last = h.connect(bridge.url);
    const channel = await h.until(`${topic} advertised`, () => h.channelOf(last, topic));
    last.client.subscribe(channel.id);
    await h.until("a sample for the last client", () => last.messages.length > 0);
    assert.equal((bridge.stderrText.match(/ connected/g) || []).length, 13);
    assert.equal((bridge.stderrText.match(/ left/g) || []).length, 12);
    last.client.close();
    assert.equal((await h.stop(bridge)).code, 0, bridge.stderrText);
  });

  for (const signal of ["SIGTERM", "SIGINT"]) {
    test(`${signal} closes every client and ends the bridge with status 0`, async () => {
      const topic = h.uniqueName("stopping");
      h.start(["pub", topic, "core/msg/EventCore", "{flag_1: true}", "--rate", "50", "--times", "10000"]);
      const bridge = await h.startBridge();
      const clients = [h.connect(bridge.url), h.connect(bridge.url)];
      for (const seen of clients) {
        const channel = await h.until(`${topic} advertised`, () => h.channelOf(seen, topic));
        seen.client.subscribe(channel.id);
        await h.until("a sample", () => seen.messages.length > 0);
      }
      const end = await h.stop(bridge, signal);
      assert.deepEqual(end, { code: 0, signal: null }, bridge.stderrText);
      for (const seen of clients) {
        await h.until("the close", () => seen.closed !== undefined);
        assert.equal(seen.closed.code, 1001);
      }
      assert.doesNotMatch(bridge.stderrText, /error|terminate/i);
    });
  }
});
