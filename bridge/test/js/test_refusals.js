// What the bridge refuses: pages of foreign origins, connections without the protocol, bad client
// messages (each answered with an error status while the connection goes on), and files outside
// the page's folder.
"use strict";

const { describe, test, after, before } = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");

describe("refusals", () => {
  after(h.stopAll);

  let bridge;
  let topic;
  before(async () => {
    topic = h.uniqueName("refusals");
    h.start(["pub", topic, "core/msg/EventCore", "{flag_1: true}", "--rate", "20", "--times", "5000"]);
    bridge = await h.startBridge(["--allow-origin", "https://app.foxglove.dev/"]);
  });

  // Resolves with the HTTP status of the upgrade: 101 when the WebSocket opened.
  function upgrade(options, protocols = ["foxglove.websocket.v1"]) {
    return new Promise((resolve, reject) => {
      const ws = new h.WebSocket(bridge.url, protocols, options);
      const timer = setTimeout(() => reject(new Error("no answer to the upgrade")), h.waitLimit);
      ws.on("open", () => {
        clearTimeout(timer);
        resolve({ status: 101, protocol: ws.protocol });
        ws.close();
      });
      ws.on("unexpected-response", (request, response) => {
        clearTimeout(timer);
        let body = "";
        response.on("data", (d) => (body += d));
        response.on("end", () => resolve({ status: response.statusCode, body }));
      });
      ws.on("error", () => {});
    });
  }

  test("the WebSocket upgrade accepts native clients, the own page and allowed origins only", async () => {
    const own = `http://127.0.0.1:${bridge.port}`;
    const cases = [
      { what: "no Origin (a desktop client)", options: {}, status: 101 },
      { what: "the bridge's own page", options: { origin: own }, status: 101 },
      { what: "an --allow-origin origin", options: { origin: "https://app.foxglove.dev" }, status: 101 },
      { what: "a foreign page", options: { origin: "https://evil.example" }, status: 403 },
      { what: "a sandboxed page", options: { origin: "null" }, status: 403 },
      {
        what: "a foreign page whose name was rebound to this machine",
        options: { origin: `http://evil.example:${bridge.port}`, headers: { Host: `evil.example:${bridge.port}` } },
        status: 403,
      },
      { what: "the own page's address on another port", options: { origin: "http://127.0.0.1:1" }, status: 403 },
    ];
    for (const c of cases) {
      const result = await upgrade(c.options);
      assert.equal(result.status, c.status, c.what);
      if (c.status === 101) {
        assert.equal(result.protocol, "foxglove.websocket.v1", c.what);
      } else {
        assert.match(result.body, /--allow-origin/, c.what);
      }
    }
    const without = await upgrade({}, []);
    assert.equal(without.status, 400, "no subprotocol");
    assert.match(without.body, /foxglove\.websocket\.v1/);
    assert.match(bridge.stderrText, /refused a connection from a page of https:\/\/evil\.example/);
  });

  test("a bad client message gets an error status and the connection goes on", async () => {
    const seen = h.connect(bridge.url);
    const channel = await h.until(`${topic} advertised`, () => h.channelOf(seen, topic));
    const ws = seen.ws;
    const binary = (bytes) => ws.send(Buffer.from(bytes));
    const cases = [
      { what: "not JSON", send: () => ws.send("{op: subscribe"), reason: /not JSON/ },
      { what: "unknown op", send: () => ws.send('{"op":"fly"}'), reason: /unknown op "fly"/ },
      {
        what: "unknown channel",
        send: () => ws.send('{"op":"subscribe","subscriptions":[{"id":7,"channelId":999999}]}'),
        reason: /unknown channel 999999/,
      },
      { what: "unknown subscription", send: () => ws.send('{"op":"unsubscribe","subscriptionIds":[42]}'), reason: /unknown subscription 42/ },
      { what: "a binary frame too short", send: () => binary([1, 0, 0]), reason: /shorter/ },
      { what: "an unknown binary opcode", send: () => binary([9, 0, 0, 0, 0]), reason: /unknown binary opcode 9/ },
      {
        what: "a client channel without --allow-publish",
        send: () => ws.send(JSON.stringify({ op: "advertise", channels: [{ id: 1, topic: "/x", encoding: "cdr", schemaName: "core/msg/EventCore" }] })),
        reason: /--allow-publish/,
      },
      { what: "a client message without --allow-publish", send: () => binary([1, 1, 0, 0, 0, 0, 1, 0, 0]), reason: /--allow-publish/ },
      {
        what: "a service call without --allow-publish",
        send: () => binary([2, 1, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 99, 100, 114]),
        reason: /--allow-publish/,
      },
    ];
    for (const c of cases) {
      const count = seen.statuses.length;
      c.send();
      const s = await h.until(`the status for ${c.what}`, () => seen.statuses[count]);
      assert.equal(s.level, 2, c.what);
      assert.match(s.message, c.reason, c.what);
    }
    // Still connected and served.
    const subscription = seen.client.subscribe(channel.id);
    await h.until("a sample after the refusals", () => seen.messages.some((m) => m.subscriptionId === subscription));
    // Twice the same channel, or the same id: refused, the first stays.
    const count = seen.statuses.length;
    seen.client.subscribe(channel.id);
    const s = await h.until("the second subscription's status", () => seen.statuses[count]);
    assert.match(s.message, /already subscribed/);
    assert.equal(seen.closed, undefined);
    assert.equal(seen.failures.length, 1, "the service call also got its failure");
    seen.client.close();
  });

  function get(target, method = "GET") {
    return new Promise((resolve, reject) => {
      const request = http.request({ host: "127.0.0.1", port: bridge.port, path: target, method }, (response) => {
        let body = "";
        response.on("data", (d) => (body += d));
        response.on("end", () => resolve({ status: response.statusCode, type: response.headers["content-type"], body }));
      });
      request.on("error", reject);
      request.end();
    });
  }

  test("plain HTTP serves the page's files and nothing else", async () => {
    // The page as built from bridge/web.
    const index = fs.readFileSync(path.join(__dirname, "..", "..", "web", "index.html"), "utf8");
    const page = await get("/");
    assert.equal(page.status, 200);
    assert.match(page.type, /^text\/html/);
    assert.equal(page.body, index);
    const cases = [
      ["/index.html", 200],
      ["/index.html?reload=1", 200],
      ["/missing.js", 404],
      ["/../package.xml", 404],
      ["/%2e%2e/package.xml", 404],
      ["/../../core_topic/bin/core_topic", 404],
      ["//etc/passwd", 404],
    ];
    for (const [target, status] of cases) {
      assert.equal((await get(target)).status, status, target);
    }
    assert.equal((await get("/", "POST")).status, 405);
  });

  test("bad command lines are refused with status 2 before anything is served", async () => {
    const cases = [
      [["--address", "robot.local"], /--address: 'robot.local' is not an IP address/],
      [["--allow-origin", "app.foxglove.dev"], /--allow-origin: 'app.foxglove.dev' is not an origin/],
      [["--topics", "1bad"], /1bad/],
      [["--port", "70000"], /--port/],
      [["--side", "java"], /--side/],
    ];
    for (const [args, reason] of cases) {
      const child = h.start(["bridge", ...args]);
      const end = await child.exited;
      assert.equal(end.code, 2, `${args.join(" ")}: ${child.stderrText}`);
      assert.match(child.stderrText, reason);
      assert.doesNotMatch(child.stderrText, /serving on/);
    }
    // A port that is taken is a run that failed: status 1, with the reason.
    const taken = h.start(["bridge", "--port", String(bridge.port)]);
    const end = await taken.exited;
    assert.equal(end.code, 1, taken.stderrText);
    assert.match(taken.stderrText, /cannot listen on 127\.0\.0\.1:\d+/);
  });
});
