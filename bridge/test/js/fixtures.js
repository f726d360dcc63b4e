// Messages with every field away from its default (core_types' samples, as the page_samples
// program named by PAGE_SAMPLES prints them), as YAML for core_topic pub and as the values a
// decoded message must show.
"use strict";

const { execFileSync } = require("child_process");
const YAML = require("yaml");

const samples = new Map(
  execFileSync(process.env.PAGE_SAMPLES, { encoding: "utf8", timeout: 30000 })
    .trim()
    .split("\n")
    .map((line) => JSON.parse(line))
    .map((sample) => [sample.type, sample.source]),
);

function sample(type) {
  const text = samples.get(type);
  if (text === undefined) {
    throw new Error(`page_samples printed no sample of ${type}`);
  }
  return text;
}

const robotReport = sample("core/msg/RobotReport");
// Nested messages of three packages: core, nav_msgs and what it nests.
const commandUser = sample("core/msg/CommandUser");
const request = sample("core/srv/DynamicParam_Request");
const response = sample("core/srv/DynamicParam_Response");

const values = (text) => YAML.parse(text);

module.exports = { robotReport, commandUser, request, response, values };
