// The page's frames, figures and values, without a browser.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';

import * as protocol from '../../web/protocol.js';
import {TopicStats, formatRate, formatBandwidth} from '../../web/stats.js';
import {
  parsePath, valueAt, formatFloat32, SeriesStore, grayscale, likelyWidth,
} from '../../web/values.js';
import {ticks} from '../../web/plot.js';

function bytes(...parts) {
  return Uint8Array.from(parts.flat());
}

const u32 = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24];
const u64 = (n) => {
  const out = [];
  for (let i = 0n; i < 8n; ++i) out.push(Number((n >> (8n * i)) & 0xffn));
  return out;
};

describe('binary frames', () => {
  test('reads message data: subscription, receive time and payload', () => {
    const frame =
      protocol.parseBinary(bytes(1, u32(7), u64(1700000000123456789n), [0, 1, 0, 0, 42]));
    assert.equal(frame.op, 'message');
    assert.equal(frame.subscriptionId, 7);
    assert.equal(frame.timestamp, 1700000000123456789n);
    assert.deepEqual([...frame.data], [0, 1, 0, 0, 42]);
  });

  test('reads a service call response with its encoding', () => {
    const frame =
      protocol.parseBinary(bytes(3, u32(2), u32(9), u32(3), [99, 100, 114], [0, 1, 0, 0, 1]));
    assert.deepEqual({...frame, data: [...frame.data]},
      {op: 'serviceCallResponse', serviceId: 2, callId: 9, encoding: 'cdr', data: [0, 1, 0, 0, 1]});
  });

  const refused = [
    [[], /empty frame of 0 bytes/],
    [[1, 0, 0, 0], /message data frame of 4 bytes, at least 13/],
    [[2, 0], /time frame of 2 bytes/],
    [bytes(3, u32(1), u32(1), u32(10), [99]), /encoding of 10 bytes, 1 left/],
    [[9], /opcode 0x09 is not one a server sends/],
  ];
  for (const [frame, message] of refused) {
    test(`refuses [${[...frame].join(', ')}]`, () => {
      assert.throws(() => protocol.parseBinary(Uint8Array.from(frame)),
        (e) => e instanceof protocol.ProtocolError && message.test(e.message));
    });
  }

  test('writes a service call request: opcode 2, service, call, encoding, payload', () => {
    const frame = protocol.serviceCallRequest(5, 0x01020304, 'cdr', Uint8Array.of(0, 1, 0, 0, 7));
    assert.deepEqual([...frame],
      [2, ...u32(5), ...u32(0x01020304), ...u32(3), 99, 100, 114, 0, 1, 0, 0, 7]);
  });

  test('takes a service\'s schemas from request/response, or from the older texts', () => {
    const half = (schemaName, schema) =>
      ({encoding: 'cdr', schemaName, schemaEncoding: 'ros2msg', schema});
    const request = half('core/srv/DynamicParam_Request', 'int32 a');
    const response = half('core/srv/DynamicParam_Response', 'bool ok');
    const current = {id: 1, name: '/p', type: 'core/srv/DynamicParam', request, response};
    assert.deepEqual(protocol.serviceMessages(current), {request, response});
    const older = {id: 1, name: '/p', type: 'core/srv/DynamicParam', requestSchema: 'int32 a',
      responseSchema: 'bool ok'};
    assert.deepEqual(protocol.serviceMessages(older, ['cdr']), {request, response});
  });
});

describe('rate and bandwidth', () => {
  test('10 Hz of 100-byte samples is 10 Hz and 1 KB/s, and nothing a window later', () => {
    const stats = new TopicStats(5);
    for (let i = 0; i < 50; ++i) stats.add(100 + i * 0.1, 100);
    const last = 100 + 4.9;
    assert.ok(Math.abs(stats.rate(last) - 10) < 1e-9, String(stats.rate(last)));
    const bandwidth = stats.bandwidth(last + 0.1);
    assert.ok(Math.abs(bandwidth - 1000) < 1e-9, String(bandwidth));
    assert.equal(stats.rate(last + 5.01), 0);
    assert.equal(stats.bandwidth(last + 5.01), 0);
    assert.equal(stats.total, 50);
  });

  test('the first samples of a topic give its figures already', () => {
    const stats = new TopicStats(5);
    for (const [t, size] of [[10, 500], [10.5, 400], [11, 600]]) stats.add(t, size);
    assert.equal(stats.rate(11), 2);
    assert.equal(stats.bandwidth(11), 1000);
    // One sample in the window tells no rate.
    stats.prune(15.9);
    assert.deepEqual([stats.rate(15.9), stats.bandwidth(15.9)], [0, 0]);
  });

  const figures = [
    [0, '–', '–'], [12.345, '12.35 Hz', '12.35 B/s'], [4000, '4000.00 Hz', '4.00 KB/s'],
    [8e6, '8000000.00 Hz', '8.00 MB/s'],
  ];
  for (const [n, rate, bandwidth] of figures) {
    test(`prints ${n} as ${rate} and ${bandwidth}`, () => {
      assert.equal(formatRate(n), rate);
      assert.equal(formatBandwidth(n), bandwidth);
    });
  }
});

describe('field paths and values', () => {
  const paths = [
    ['dof_pos[3]', ['dof_pos', 3]],
    ['odometry.pose.pose.position.x', ['odometry', 'pose', 'pose', 'position', 'x']],
    ['rules[1].joint_safety.float_2', ['rules', 1, 'joint_safety', 'float_2']],
    ['', null], ['a.', null], ['[0]', null], ['a..b', null], ['a[x]', null], ['a b', null],
  ];
  for (const [path, parts] of paths) {
    test(`reads the path "${path}"`, () => assert.deepEqual(parsePath(path), parts));
  }

  test('finds a value by its path, and nothing past the end of a sequence', () => {
    const message = {rules: [{joint_safety: {float_2: 2.5}}], dof_pos: Float32Array.of(1, 2)};
    assert.equal(valueAt(message, parsePath('rules[0].joint_safety.float_2')), 2.5);
    assert.equal(valueAt(message, parsePath('dof_pos[1]')), 2);
    assert.equal(valueAt(message, parsePath('dof_pos[2]')), undefined);
    assert.equal(valueAt(message, parsePath('rules[3].joint_safety')), undefined);
  });

  const floats = [[Math.fround(0.1), '0.1'], [Math.fround(3.4028235e38), '3.4028235e+38'],
    [Math.fround(1e-45), '1e-45'], [-0, '-0'], [Math.fround(-2.25), '-2.25'],
    [Infinity, 'Infinity']];
  for (const [v, text] of floats) {
    test(`prints the float32 ${v} as ${text}`, () => assert.equal(formatFloat32(v), text));
  }
});

describe('plotted series', () => {
  test('takes each plotted field of its topic and keeps the last 30 s', () => {
    const store = new SeriesStore(30);
    assert.ok(store.add('/r', 'dof_pos[0]'));
    assert.ok(store.add('/r', 'flag_1'));
    assert.ok(!store.add('/r', 'dof_pos[0]'), 'twice');
    assert.ok(!store.add('/r', 'dof_pos['), 'not a path');
    for (let t = 0; t < 40; ++t) {
      store.push('/r', t, {dof_pos: Float32Array.of(t * 2), flag_1: t % 2 === 0});
      store.push('/other', t, {dof_pos: Float32Array.of(-1)});
    }
    store.prune(39);
    const pos = store.series.get(SeriesStore.key('/r', 'dof_pos[0]'));
    assert.deepEqual(pos.times, Array.from({length: 31}, (_, i) => i + 9));
    assert.deepEqual(pos.values.slice(0, 2), [18, 20]);
    assert.deepEqual(store.series.get(SeriesStore.key('/r', 'flag_1')).values.slice(0, 2), [0, 1]);
    assert.deepEqual(store.range(), {min: 0, max: 78});
  });

  test('a message without the field adds no point', () => {
    const store = new SeriesStore(30);
    store.add('/r', 'dof_pos[5]');
    store.push('/r', 1, {dof_pos: Float32Array.of(1, 2)});
    assert.equal(store.series.get(SeriesStore.key('/r', 'dof_pos[5]')).values.length, 0);
  });
});

describe('arrays as grayscale images', () => {
  test('the smallest value is black, the largest white, rows of the width picked', () => {
    const image = grayscale(Float32Array.of(0, 0.5, 1, NaN, 2), 2);
    assert.deepEqual([image.width, image.height, image.min, image.max], [2, 3, 0, 2]);
    const px = (i) => [...image.rgba.subarray(i * 4, i * 4 + 4)];
    assert.deepEqual(px(0), [0, 0, 0, 255]);
    assert.deepEqual(px(1), [64, 64, 64, 255]);
    assert.deepEqual(px(2), [128, 128, 128, 255]);
    assert.deepEqual(px(3), [255, 0, 0, 255], 'not finite: red');
    assert.deepEqual(px(4), [255, 255, 255, 255]);
    assert.deepEqual(px(5), [0, 0, 0, 0], 'after the last value: transparent');
  });

  test('a flat array is mid gray', () => {
    assert.deepEqual([...grayscale([3, 3], 2).rgba.subarray(0, 4)], [128, 128, 128, 255]);
  });

  const widths = [[10000, 100], [12, 12], [0, 1], [49, 7]];
  for (const [n, w] of widths) {
    test(`${n} values are most likely ${w} wide`, () => assert.equal(likelyWidth(n), w));
  }
});

describe('the plot\'s value axis', () => {
  const cases = [
    [-6, 6, [-5, 0, 5]],
    [-0.8, 0.8, [-0.5, 0, 0.5]],
    [0, 78, [0, 20, 40, 60]],
    [0.25, 0.75, [0.4, 0.6]],
    [1e6, 1.000004e6, [1e6, 1000001, 1000002, 1000003, 1000004]],
  ];
  for (const [min, max, want] of cases) {
    test(`ticks ${min} to ${max} at ${want.join(', ')}`,
      () => assert.deepEqual(ticks(min, max), want));
  }
});
