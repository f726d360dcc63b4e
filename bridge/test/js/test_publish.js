// With --allow-publish: client channels published on the domain, and the DynamicParam servers
// advertised and callable. What the type support refuses never reaches the domain.
"use strict";

const { describe, test, after } = require("node:test");
const assert = require("node:assert/strict");
const YAML = require("yaml");
const h = require("./harness");
const fixtures = require("./fixtures");

describe("publishing and services", () => {
  after(h.stopAll);

  const yamlDocuments = (text) =>
    text
      .split(/^---$/m)
      .map((d) => d.trim())
      .filter((d) => d.length > 0)
      .map((d) => YAML.parse(d));

  test("a client channel's messages reach the domain as the client wrote them", async () => {
    const topic = h.uniqueName("from_client");
    const bridge = await h.startBridge(["--allow-publish"]);
    const seen = h.connect(bridge.url);
    await h.until("server info", () => seen.serverInfo);
    assert.deepEqual([...seen.serverInfo.capabilities].sort(), ["clientPublish", "connectionGraph", "services"]);

    const schema = h.definition("msg/RobotReport");
    const id = seen.client.advertise({ topic, encoding: "cdr", schemaName: "core/msg/RobotReport", schema, schemaEncoding: "ros2msg" });
    // The npm writer sizes strings by UTF-16 units and cuts non-ASCII ones short: what this
    // client writes is ASCII.
    const sent = fixtures.values(fixtures.robotReport);
    sent.motor_pattern[3] = "overheated";
    const bytes = h.writerFor(schema).writeMessage(sent);

    // Bytes that the type support refuses are answered with an error and never published: an echo
    // that listens meanwhile gets nothing.
    const quiet = h.start(["echo", topic, "RobotReport", "--timeout", "3"]);
    const refused = [
      bytes.slice(0, bytes.length - 7),
      Uint8Array.from([0, 1, 0, 0, 255, 255, 255, 255]),
      Uint8Array.from([7, 7]),
    ];
    for (const bad of refused) {
      const count = seen.statuses.length;
      seen.client.sendMessage(id, bad);
      const s = await h.until("the refusal", () => seen.statuses[count]);
      assert.equal(s.level, 2);
      assert.match(s.message, /does not deserialize as core\/msg\/RobotReport.*nothing was published/);
    }
    const quietEnd = await quiet.exited;
    assert.equal(quietEnd.code, 1, quiet.stderrText);
    assert.equal(quiet.stdoutText, "");

    const echo = h.start(["echo", topic, "RobotReport", "--count", "1", "--timeout", "20"]);
    // Sent until the echo, which joins the domain meanwhile, has one.
    const timer = setInterval(() => seen.client.sendMessage(id, bytes), 100);
    const end = await echo.exited;
    clearInterval(timer);
    assert.equal(end.code, 0, echo.stderrText);
    const [received] = yamlDocuments(echo.stdoutText);
    assert.deepEqual(h.compareFields(received, sent), []);
    assert.ok(seen.statuses.every((s) => s.level !== 2 || /does not deserialize/.test(s.message)));
    seen.client.close();
    assert.equal((await h.stop(bridge)).code, 0);
  });

  test("client channels of types not served, or of other encodings, are refused", async () => {
    const bridge = await h.startBridge(["--allow-publish"]);
    const seen = h.connect(bridge.url);
    await h.until("server info", () => seen.serverInfo);
    const cases = [
      [{ topic: "/a", encoding: "cdr", schemaName: "std_msgs/msg/String" }, /not served/],
      [{ topic: "/a", encoding: "json", schemaName: "core/msg/EventCore" }, /only cdr/],
      [{ topic: "/1bad", encoding: "cdr", schemaName: "core/msg/EventCore" }, /not a valid topic name/],
    ];
    for (const [channel, reason] of cases) {
      const count = seen.statuses.length;
      seen.client.advertise(channel);
      const s = await h.until("the refusal", () => seen.statuses[count]);
      assert.equal(s.level, 2);
      assert.match(s.message, reason);
    }
    // A refused channel cannot carry messages.
    const count = seen.statuses.length;
    seen.client.sendMessage(1, Uint8Array.from([0, 1, 0, 0]));
    assert.match((await h.until("the refusal", () => seen.statuses[count])).message, /unknown client channel 1/);
    seen.client.close();
    assert.equal((await h.stop(bridge)).code, 0);
  });

  test("a DynamicParam server is advertised and answers calls through the bridge", async () => {
    const service = h.uniqueName("dynamic_param");
    const server = h.start(["serve", service, "core/srv/DynamicParam", "--reply", fixtures.response]);
    const bridge = await h.startBridge(["--allow-publish"]);
    const seen = h.connect(bridge.url);
    const advertised = await h.until("the service advertised", () =>
      [...seen.services.values()].find((s) => s.name === service),
    );
    assert.equal(advertised.type, "core/srv/DynamicParam");
    for (const [half, name] of [["request", "core/srv/DynamicParam_Request"], ["response", "core/srv/DynamicParam_Response"]]) {
      assert.equal(advertised[half].encoding, "cdr");
      assert.equal(advertised[half].schemaEncoding, "ros2msg");
      assert.equal(advertised[half].schemaName, name);
    }
    const definition = h.definition("srv/DynamicParam");
    const [requestText, responseText] = definition.split(/^---$/m);
    assert.ok(advertised.request.schema.startsWith(requestText.trimEnd()), advertised.request.schema.slice(0, 100));
    assert.ok(advertised.response.schema.trim().startsWith(responseText.trim()), advertised.response.schema);

    const request = fixtures.values(fixtures.request);
    const data = h.writerFor(advertised.request.schema).writeMessage(request);
    seen.client.sendServiceCallRequest({ serviceId: advertised.id, callId: 41, encoding: "cdr", data });
    const response = await h.until("the response", () => seen.responses.find((r) => r.callId === 41));
    assert.equal(response.serviceId, advertised.id);
    assert.equal(response.encoding, "cdr");
    const decoded = h.readerFor(advertised.response.schema).readMessage(h.bytesOf(response.data));
    assert.deepEqual(h.compareFields(decoded, fixtures.values(fixtures.response)), []);
    // The server got the request as the client wrote it.
    const [served] = yamlDocuments(await h.until("the request printed", () => server.stdoutText.includes("---") && server.stdoutText));
    assert.deepEqual(h.compareFields(served, request), []);

    // Calls that cannot be made are answered with their reason.
    const failures = [
      [{ serviceId: 999999, callId: 1, encoding: "cdr", data }, /unknown service 999999/],
      [{ serviceId: advertised.id, callId: 2, encoding: "json", data }, /only cdr/],
      [{ serviceId: advertised.id, callId: 3, encoding: "cdr", data: data.slice(0, 20) }, /does not deserialize/],
    ];
    for (const [call, reason] of failures) {
      seen.client.sendServiceCallRequest(call);
      const failure = await h.until("the failure", () => seen.failures.find((f) => f.callId === call.callId));
      assert.equal(failure.serviceId, call.serviceId);
      assert.match(failure.message, reason);
    }
    assert.equal(seen.responses.length, 1);

    // The server leaves: the service goes.
    await h.stop(server);
    await h.until("the service unadvertised", () => !seen.services.has(advertised.id));
    seen.client.close();
    assert.equal((await h.stop(bridge)).code, 0);
  });

  test("without --allow-publish no service is advertised", async () => {
    const service = h.uniqueName("dynamic_param");
    h.start(["serve", service, "core/srv/DynamicParam"]);
    const topic = h.uniqueName("marker");
    h.start(["pub", topic, "core/msg/EventCore", "{flag_1: true}", "--rate", "10", "--times", "2000"]);
    const bridge = await h.startBridge();
    const seen = h.connect(bridge.url);
    // Once a topic that started with the server is advertised, discovery has seen the server too.
    await h.until("the marker topic", () => h.channelOf(seen, topic));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(seen.services.size, 0);
    seen.client.close();
    assert.equal((await h.stop(bridge)).code, 0);
  });
});
