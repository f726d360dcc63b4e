// The page's schema reader, CDR decoder and encoder against the bytes that the C++ type supports
// make of every served type's sample (page_samples, named by PAGE_SAMPLES), and against hostile
// bytes and values.
import {test, describe} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import YAML from 'yaml';

import {parseRos2msg, SchemaError, splitServiceText} from '../../web/ros2msg.js';
import {decode, encode, CdrError, defaultMessage} from '../../web/cdr.js';

const samplesProgram = process.env.PAGE_SAMPLES;

function hexBytes(hex) {
  return Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));
}

function hexOf(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const samples = samplesProgram
  ? execFileSync(samplesProgram, {encoding: 'utf8'}).trim().split('\n').map((l) => JSON.parse(l))
  : [];

// Whether a decoded value is the YAML's, field by field as the schema types them: a float32 is
// the float32 nearest the YAML's number, the sign of a zero counts, 64-bit integers are BigInts.
function assertMatches(schema, typeName, decoded, expected, path = typeName) {
  const definition = schema.definitions.get(typeName);
  assert.deepEqual(Object.keys(decoded), definition.fields.map((f) => f.name), `${path}: fields`);
  for (const field of definition.fields) {
    const where = `${path}.${field.name}`;
    const got = decoded[field.name];
    const want = expected[field.name];
    if (field.isArray) {
      assert.equal(got.length, want.length, `${where}: length`);
      for (let i = 0; i < want.length; ++i) {
        assertOne(schema, field, got[i], want[i], `${where}[${i}]`);
      }
    } else {
      assertOne(schema, field, got, want, where);
    }
  }
}

function assertOne(schema, field, got, want, where) {
  if (field.isComplex) return assertMatches(schema, field.type, got, want, where);
  switch (field.type) {
    case 'float32':
      return assert.ok(Object.is(got, Math.fround(want)), `${where}: ${got} != ${want}`);
    case 'float64': return assert.ok(Object.is(got, want), `${where}: ${got} != ${want}`);
    case 'int64': case 'uint64': return assert.equal(got, BigInt(want), where);
    case 'string': case 'wstring': return assert.equal(got, String(want), where);
    default: return assert.equal(got, want, where);
  }
}

describe('samples of every served type, as the type supports write them', {
  skip: samplesProgram ? false : 'PAGE_SAMPLES names no page_samples program',
}, () => {
  test('there is a sample of every served type and of the service messages', () => {
    const types = samples.map((s) => s.type);
    for (const t of ['core/msg/RobotReport', 'core/msg/CommandUser',
      'core/srv/DynamicParam_Request', 'core/srv/DynamicParam_Response']) {
      assert.ok(types.includes(t), t);
    }
  });

  for (const sample of samples) {
    test(`${sample.type}: both byte orders decode to the YAML's values`, () => {
      const schema = parseRos2msg(sample.type, sample.schema);
      const expected = YAML.parse(sample.yaml);
      for (const order of ['little_endian', 'big_endian']) {
        const decoded = decode(schema, hexBytes(sample[order]));
        assertMatches(schema, schema.root, decoded, expected, `${sample.type} ${order}`);
      }
    });

    test(`${sample.type}: what it decodes and the YAML's values encode to the same bytes`, () => {
      const schema = parseRos2msg(sample.type, sample.schema);
      const decoded = decode(schema, hexBytes(sample.little_endian));
      assert.equal(hexOf(encode(schema, decoded)), sample.little_endian);
      assert.equal(hexOf(encode(schema, YAML.parse(sample.yaml))), sample.little_endian);
    });

    test(`${sample.type}: every shortened sample is refused with the field it ends in`, () => {
      const schema = parseRos2msg(sample.type, sample.schema);
      const bytes = hexBytes(sample.little_endian);
      // The last field's padding is not written: a sample ends on its last byte of data.
      for (let n = 0; n < bytes.length; ++n) {
        assert.throws(() => decode(schema, bytes.subarray(0, n)), CdrError, `${n} bytes`);
      }
    });
  }
});

const report = `# A comment line
uint8 robot_state
string robot_state_name  # trailing comment
float32[8] values
float32[] height_map
core/MotorSafetyRule[] rules
================================================================================
MSG: core/MotorSafetyRule
uint8 motor_id
JointSafety joint_safety
================================================================================
MSG: core/JointSafety
float32 float_1
`;

describe('the ros2msg schema reader', () => {
  test('names nested types in full, whether the text qualifies them or not', () => {
    const schema = parseRos2msg('core/msg/Report', report);
    assert.equal(schema.root, 'core/msg/Report');
    assert.deepEqual([...schema.definitions.keys()],
      ['core/msg/Report', 'core/msg/MotorSafetyRule', 'core/msg/JointSafety']);
    const rules = schema.definitions.get('core/msg/Report').fields[4];
    assert.deepEqual([rules.type, rules.isArray, rules.arrayLength],
      ['core/msg/MotorSafetyRule', true, undefined]);
    const rule = schema.definitions.get('core/msg/MotorSafetyRule');
    assert.equal(rule.fields[1].type, 'core/msg/JointSafety');
  });

  const fields = [
    // [line, expected properties]
    ['float32[8] values', {type: 'float32', isArray: true, arrayLength: 8}],
    ['int16[<=3] few', {type: 'int16', isArray: true, arrayUpperBound: 3, arrayLength: undefined}],
    ['string<=10 name', {type: 'string', upperBound: 10, isArray: false}],
    ['string<=5[<=2] names', {type: 'string', upperBound: 5, arrayUpperBound: 2}],
    ['wstring wide', {type: 'wstring', isComplex: false}],
    ['int32 x 5', {defaultValue: 5}],
    ['uint64 big 18446744073709551615', {defaultValue: 18446744073709551615n}],
    ['bool on true', {defaultValue: true}],
    ['string s "a # not a comment"', {defaultValue: 'a # not a comment'}],
    ["string[] list ['a, b', 'c']", {defaultValue: ['a, b', 'c']}],
    ['float64[2] pair [1.5, -2]', {defaultValue: [1.5, -2]}],
    ['Header header', {type: 'std_msgs/msg/Header', isComplex: true}],
    ['geometry_msgs/msg/Point p', {type: 'geometry_msgs/msg/Point', isComplex: true}],
  ];
  for (const [line, want] of fields) {
    test(`reads "${line}"`, () => {
      // Nested types are defined as empty messages so that the reader accepts them.
      const others = ['std_msgs/Header', 'geometry_msgs/Point']
        .map((t) => `${'='.repeat(80)}\nMSG: ${t}\n`).join('');
      const schema = parseRos2msg('p/msg/T', `${line}\n${others}`);
      const field = schema.definitions.get('p/msg/T').fields[0];
      for (const [key, value] of Object.entries(want)) assert.deepEqual(field[key], value, key);
    });
  }

  test('reads constants apart from the fields', () => {
    const schema =
      parseRos2msg('p/msg/T', 'uint8 IDLE=0\nuint8 WALKING = 3\nstring NAME="x"\nuint8 state\n');
    const t = schema.definitions.get('p/msg/T');
    assert.deepEqual(t.constants, [
      {name: 'IDLE', type: 'uint8', value: 0}, {name: 'WALKING', type: 'uint8', value: 3},
      {name: 'NAME', type: 'string', value: 'x'}]);
    assert.deepEqual(t.fields.map((f) => f.name), ['state']);
  });

  const refused = [
    ['p/Missing thing', /no definition of p\/msg\/Missing/],
    ['float32', /needs a type and a name/],
    ['float32[<=] x', /has no bound/],
    ['int32<=4 x', /only strings take a bound/],
    ['int32 1x', /bad field name/],
    ['int32 x y', /is not a number/],
    ['p/Missing[] X=1', /must be of a primitive type/],
  ];
  for (const [text, message] of refused) {
    test(`refuses "${text}"`, () => {
      assert.throws(() => parseRos2msg('p/msg/T', text),
        (e) => e instanceof SchemaError && message.test(e.message));
    });
  }

  test('splits a service text into its request and response', () => {
    assert.deepEqual(splitServiceText('int32 a\n---\nbool ok\n'),
      {request: 'int32 a\n', response: '\nbool ok\n'});
  });
});

describe('the decoder refuses what no writer makes', () => {
  const schema = parseRos2msg('p/msg/T', 'float64[] values\nstring name\n');
  const cases = [
    // [hex, message]
    ['0001', /shorter than the encapsulation header/],
    ['0002000000000000', /encapsulation 0x0002 is not plain CDR/],
    // A count of 2^32-1 doubles in a 12-byte sample: refused before an array of that size is made.
    ['00010000ffffffff00000000', /values needs 34359738360 bytes/],
    // A string length beyond the end.
    ['000100000000000010000000616263', /name needs 16 bytes/],
  ];
  for (const [hex, message] of cases) {
    test(`refuses ${hex}`, () => {
      assert.throws(() => decode(schema, hexBytes(hex)),
        (e) => e instanceof CdrError && message.test(e.message));
    });
  }

  test('refuses a bounded sequence longer than its bound', () => {
    const bounded = parseRos2msg('p/msg/T', 'uint8[<=2] ids\n');
    assert.throws(() => decode(bounded, hexBytes('0001000003000000010203')),
      /3 elements, bound is 2/);
  });

  test('aligns a float64 after a string to 8 from the end of the header', () => {
    const s = parseRos2msg('p/msg/T', 'string name\nfloat64 x\nuint8 b\nint64 y\n');
    // name "a": length 2 (4 bytes), 'a', NUL, then padding to offset 8 for x.
    const bytes = hexBytes('00010000' + '02000000' + '6100' + '0000' + '000000000000f03f' + '07' +
      '00000000000000' + 'feffffffffffffff');
    assert.deepEqual(decode(s, bytes), {name: 'a', x: 1, b: 7, y: -2n});
    assert.equal(hexOf(encode(s, {name: 'a', x: 1, b: 7, y: -2n})), hexOf(bytes));
  });

  test('reads a wstring as Fast-CDR writes it and writes it back', () => {
    const s = parseRos2msg('p/msg/T', 'wstring w\nuint8 b\n');
    const bytes = hexBytes('00010000' + '02000000' + '68000000' + 'e9000000' + '05');
    assert.deepEqual(decode(s, bytes), {w: 'hé', b: 5});
    assert.equal(hexOf(encode(s, {w: 'hé', b: 5})), hexOf(bytes));
  });
});

describe('the encoder refuses values that the type cannot hold', () => {
  const schema = parseRos2msg('p/msg/T',
    'uint8 id\nint32 n\nbool on\nfloat32[2] pair\nstring<=3 tag\nint64 big\nuint8[<=2] few\n' +
    'q/Sub sub\n' +
    `${'='.repeat(80)}\nMSG: q/Sub\nfloat32 x\n`);
  const cases = [
    [{id: 256}, /^id: 256 is not a uint8 \(0 to 255\)/],
    [{id: -1}, /^id: -1 is not a uint8/],
    [{n: 1.5}, /^n: 1.5 is not a int32/],
    [{n: 2 ** 31}, /^n: 2147483648 is not a int32/],
    [{on: 1}, /^on: 1 is not a bool/],
    [{pair: [1]}, /^pair: 1 elements, the array holds 2/],
    [{pair: 'ab'}, /^pair: "ab" is not a list/],
    [{tag: 'four'}, /^tag: 4 bytes, bound is 3/],
    [{big: 2n ** 63n}, /^big: 9223372036854775808 is out of range for int64/],
    [{big: 0.5}, /^big: 0.5 is not a int64/],
    [{few: [1, 2, 3]}, /^few: 3 elements, bound is 2/],
    [{sub: {y: 1}}, /^sub.y: no such field in q\/msg\/Sub/],
    [{sub: {x: 'a'}}, /^sub.x: "a" is not a number/],
    [{extra: 1}, /^extra: no such field in p\/msg\/T/],
  ];
  for (const [value, message] of cases) {
    const shown = JSON.stringify(value, (k, v) => (typeof v === 'bigint' ? `${v}n` : v));
    test(`refuses ${shown}`, () => {
      assert.throws(() => encode(schema, value),
        (e) => e instanceof CdrError && message.test(e.message));
    });
  }

  test('gives the fields a value leaves out their defaults', () => {
    const withDefaults = parseRos2msg('p/msg/T', 'int32 n 7\nfloat32[2] pair\nstring s\n');
    assert.deepEqual(defaultMessage(withDefaults), {n: 7, pair: [0, 0], s: ''});
    assert.deepEqual(decode(withDefaults, encode(withDefaults, {})),
      {n: 7, pair: new Float32Array(2), s: ''});
  });
});
