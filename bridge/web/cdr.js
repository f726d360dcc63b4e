// Plain CDR (XCDR1) as ROS 2 over Fast DDS carries it: a 4-byte encapsulation header, then the
// fields in order, each primitive aligned to its size (8 at most) counted from the end of the
// header; strings as a u32 length that counts the NUL, then the bytes and the NUL; sequences as a
// u32 count, then the elements; fixed arrays as the elements alone. Messages are read into plain
// objects: numbers (BigInt for 64-bit integers), booleans, strings, typed arrays for sequences
// and arrays of numbers, and arrays of the rest.

export class CdrError extends Error {}

const SIZES = {
  bool: 1, byte: 1, char: 1, int8: 1, uint8: 1, int16: 2, uint16: 2, int32: 4, uint32: 4,
  int64: 8, uint64: 8, float32: 4, float64: 8,
};

// Arrays and sequences of these kinds are read into typed arrays.
const TYPED_ARRAYS = {
  byte: Uint8Array, char: Uint8Array, int8: Int8Array, uint8: Uint8Array, int16: Int16Array,
  uint16: Uint16Array, int32: Int32Array, uint32: Uint32Array, int64: BigInt64Array,
  uint64: BigUint64Array, float32: Float32Array, float64: Float64Array,
};

const ENCAPSULATION_SIZE = 4;
const HOST_LITTLE_ENDIAN = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;
const CDR_BE = 0x0000;
const CDR_LE = 0x0001;

const utf8 = new TextDecoder('utf-8', {fatal: false});
const utf8Encoder = new TextEncoder();

class Reader {
  constructor(bytes) {
    if (bytes.byteLength < ENCAPSULATION_SIZE) {
      throw new CdrError(`${bytes.byteLength} bytes: shorter than the encapsulation header`);
    }
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const kind = this.view.getUint16(0, false);
    if (kind !== CDR_LE && kind !== CDR_BE) {
      throw new CdrError(`encapsulation 0x${kind.toString(16).padStart(4, '0')} is not plain CDR`);
    }
    this.little = kind === CDR_LE;
    this.pos = ENCAPSULATION_SIZE;
  }

  align(size) {
    const offset = (this.pos - ENCAPSULATION_SIZE) % size;
    if (offset !== 0) this.pos += size - offset;
  }

  need(n, what) {
    if (n > this.view.byteLength - this.pos) {
      const left = Math.max(0, this.view.byteLength - this.pos);
      throw new CdrError(`${what} needs ${n} bytes at offset ${this.pos}, ${left} left`);
    }
  }

  primitive(type, what) {
    const size = SIZES[type];
    this.align(size);
    this.need(size, what);
    const v = this.view;
    const p = this.pos;
    this.pos += size;
    switch (type) {
      case 'bool': return v.getUint8(p) !== 0;
      case 'byte': case 'char': case 'uint8': return v.getUint8(p);
      case 'int8': return v.getInt8(p);
      case 'int16': return v.getInt16(p, this.little);
      case 'uint16': return v.getUint16(p, this.little);
      case 'int32': return v.getInt32(p, this.little);
      case 'uint32': return v.getUint32(p, this.little);
      case 'int64': return v.getBigInt64(p, this.little);
      case 'uint64': return v.getBigUint64(p, this.little);
      case 'float32': return v.getFloat32(p, this.little);
      case 'float64': return v.getFloat64(p, this.little);
      default: throw new CdrError(`${what}: unknown type ${type}`);
    }
  }

  count(what) {
    return this.primitive('uint32', `${what} count`);
  }

  string(what) {
    const length = this.count(what);
    if (length === 0) return '';  // some writers send no NUL for an empty string
    this.need(length, what);
    const bytes = new Uint8Array(this.view.buffer, this.view.byteOffset + this.pos, length);
    this.pos += length;
    const end = bytes[length - 1] === 0 ? length - 1 : length;
    return utf8.decode(bytes.subarray(0, end));
  }

  // As Fast-CDR writes a std::wstring: a count of characters without a terminator, each in four
  // bytes.
  wstring(what) {
    const length = this.count(what);
    this.need(length * 4, what);
    let s = '';
    for (let i = 0; i < length; ++i) {
      const unit = this.view.getUint32(this.pos, this.little);
      this.pos += 4;
      s += unit > 0xffff ? String.fromCodePoint(unit) : String.fromCharCode(unit);
    }
    return s;
  }
}

function checkBound(field, n, what) {
  if (field.arrayUpperBound !== undefined && n > field.arrayUpperBound) {
    throw new CdrError(`${what}: ${n} elements, bound is ${field.arrayUpperBound}`);
  }
}

function readElements(reader, schema, field, n, what) {
  const Typed = TYPED_ARRAYS[field.type];
  if (Typed) {
    const size = SIZES[field.type];
    if (n > 0) reader.align(size);
    reader.need(n * size, what);
    if (reader.little === HOST_LITTLE_ENDIAN) {
      // A copy of the bytes as they are: a height map of 10000 floats at every sample.
      const start = reader.view.byteOffset + reader.pos;
      reader.pos += n * size;
      return new Typed(reader.view.buffer.slice(start, start + n * size));
    }
    const out = new Typed(n);
    for (let i = 0; i < n; ++i) out[i] = reader.primitive(field.type, what);
    return out;
  }
  // Every element takes at least one byte: a count beyond the bytes left is refused before an
  // array of that length is made.
  reader.need(n, what);
  const out = new Array(n);
  for (let i = 0; i < n; ++i) out[i] = readOne(reader, schema, field, `${what}[${i}]`);
  return out;
}

function readOne(reader, schema, field, what) {
  if (field.isComplex) return readMessage(reader, schema, field.type, what);
  if (field.type === 'string') return reader.string(what);
  if (field.type === 'wstring') return reader.wstring(what);
  return reader.primitive(field.type, what);
}

function readMessage(reader, schema, typeName, path) {
  const definition = schema.definitions.get(typeName);
  if (!definition) throw new CdrError(`${path || typeName}: no definition of ${typeName}`);
  const out = {};
  for (const field of definition.fields) {
    const what = path ? `${path}.${field.name}` : field.name;
    if (!field.isArray) {
      out[field.name] = readOne(reader, schema, field, what);
      continue;
    }
    const n = field.arrayLength !== undefined ? field.arrayLength : reader.count(what);
    checkBound(field, n, what);
    out[field.name] = readElements(reader, schema, field, n, what);
  }
  return out;
}

// The message of the schema's root type in bytes (a Uint8Array holding the encapsulation
// header and the message); throws CdrError naming the field when the bytes end early.
export function decode(schema, bytes, typeName = schema.root) {
  const reader = new Reader(bytes);
  return readMessage(reader, schema, typeName, '');
}

class Writer {
  constructor() {
    this.bytes = new Uint8Array(256);
    this.view = new DataView(this.bytes.buffer);
    this.pos = 0;
    this.reserve(ENCAPSULATION_SIZE);
    this.view.setUint16(0, CDR_LE, false);
    this.pos = ENCAPSULATION_SIZE;
  }

  reserve(n) {
    if (this.pos + n <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.pos + n) size *= 2;
    const bigger = new Uint8Array(size);
    bigger.set(this.bytes);
    this.bytes = bigger;
    this.view = new DataView(bigger.buffer);
  }

  align(size) {
    const offset = (this.pos - ENCAPSULATION_SIZE) % size;
    if (offset !== 0) {
      this.reserve(size - offset);
      this.bytes.fill(0, this.pos, this.pos + size - offset);
      this.pos += size - offset;
    }
  }

  primitive(type, value, what) {
    const size = SIZES[type];
    if (size === undefined) throw new CdrError(`${what}: unknown type ${type}`);
    this.align(size);
    this.reserve(size);
    const v = this.view;
    const p = this.pos;
    switch (type) {
      case 'bool':
        if (typeof value !== 'boolean') throw new CdrError(`${what}: ${show(value)} is not a bool`);
        v.setUint8(p, value ? 1 : 0);
        break;
      case 'float32': v.setFloat32(p, number(value, what), true); break;
      case 'float64': v.setFloat64(p, number(value, what), true); break;
      case 'int64': case 'uint64': {
        const n = bigint(value, type, what);
        if (type === 'int64') v.setBigInt64(p, n, true);
        else v.setBigUint64(p, n, true);
        break;
      }
      default: {
        const n = integer(value, type, what);
        switch (type) {
          case 'byte': case 'char': case 'uint8': v.setUint8(p, n); break;
          case 'int8': v.setInt8(p, n); break;
          case 'int16': v.setInt16(p, n, true); break;
          case 'uint16': v.setUint16(p, n, true); break;
          case 'int32': v.setInt32(p, n, true); break;
          case 'uint32': v.setUint32(p, n, true); break;
        }
      }
    }
    this.pos += size;
  }

  string(value, field, what) {
    if (typeof value !== 'string') throw new CdrError(`${what}: ${show(value)} is not a string`);
    const bytes = utf8Encoder.encode(value);
    if (field.upperBound !== undefined && bytes.length > field.upperBound) {
      throw new CdrError(`${what}: ${bytes.length} bytes, bound is ${field.upperBound}`);
    }
    this.primitive('uint32', bytes.length + 1, what);
    this.reserve(bytes.length + 1);
    this.bytes.set(bytes, this.pos);
    this.bytes[this.pos + bytes.length] = 0;
    this.pos += bytes.length + 1;
  }

  wstring(value, field, what) {
    if (typeof value !== 'string') throw new CdrError(`${what}: ${show(value)} is not a string`);
    if (field.upperBound !== undefined && value.length > field.upperBound) {
      throw new CdrError(`${what}: ${value.length} characters, bound is ${field.upperBound}`);
    }
    this.primitive('uint32', value.length, what);
    for (let i = 0; i < value.length; ++i) this.primitive('uint32', value.charCodeAt(i), what);
  }

  result() {
    return this.bytes.slice(0, this.pos);
  }
}

const INTEGER_RANGES = {
  byte: [0, 0xff], char: [0, 0xff], uint8: [0, 0xff], int8: [-0x80, 0x7f],
  int16: [-0x8000, 0x7fff], uint16: [0, 0xffff], int32: [-0x80000000, 0x7fffffff],
  uint32: [0, 0xffffffff],
};

function show(value) {
  return typeof value === 'string' ? JSON.stringify(value) : String(value);
}

function number(value, what) {
  if (typeof value !== 'number') throw new CdrError(`${what}: ${show(value)} is not a number`);
  return value;
}

function integer(value, type, what) {
  const [low, high] = INTEGER_RANGES[type];
  if (typeof value !== 'number' || !Number.isInteger(value) || value < low || value > high) {
    throw new CdrError(`${what}: ${show(value)} is not a ${type} (${low} to ${high})`);
  }
  return value;
}

function bigint(value, type, what) {
  let n;
  if (typeof value === 'bigint') n = value;
  else if (typeof value === 'number' && Number.isSafeInteger(value)) n = BigInt(value);
  else throw new CdrError(`${what}: ${show(value)} is not a ${type}`);
  const fits = type === 'int64' ? BigInt.asIntN(64, n) === n : BigInt.asUintN(64, n) === n;
  if (!fits) throw new CdrError(`${what}: ${n} is out of range for ${type}`);
  return n;
}

function writeOne(writer, schema, field, value, what) {
  if (field.isComplex) writeMessage(writer, schema, field.type, value, what);
  else if (field.type === 'string') writer.string(value, field, what);
  else if (field.type === 'wstring') writer.wstring(value, field, what);
  else writer.primitive(field.type, value, what);
}

function writeMessage(writer, schema, typeName, value, path) {
  const definition = schema.definitions.get(typeName);
  if (!definition) throw new CdrError(`${path || typeName}: no definition of ${typeName}`);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new CdrError(`${path || typeName}: ${show(value)} is not a message of ${typeName}`);
  }
  const known = new Set(definition.fields.map((f) => f.name));
  for (const key of Object.keys(value)) {
    if (!known.has(key)) {
      throw new CdrError(`${path ? path + '.' : ''}${key}: no such field in ${typeName}`);
    }
  }
  for (const field of definition.fields) {
    const what = path ? `${path}.${field.name}` : field.name;
    const v = field.name in value ? value[field.name] : defaultOf(schema, field);
    if (!field.isArray) {
      writeOne(writer, schema, field, v, what);
      continue;
    }
    if (!Array.isArray(v) && !ArrayBuffer.isView(v)) {
      throw new CdrError(`${what}: ${show(v)} is not a list`);
    }
    if (field.arrayLength !== undefined && v.length !== field.arrayLength) {
      throw new CdrError(`${what}: ${v.length} elements, the array holds ${field.arrayLength}`);
    }
    if (field.arrayUpperBound !== undefined && v.length > field.arrayUpperBound) {
      throw new CdrError(`${what}: ${v.length} elements, bound is ${field.arrayUpperBound}`);
    }
    if (field.arrayLength === undefined) writer.primitive('uint32', v.length, what);
    for (let i = 0; i < v.length; ++i) writeOne(writer, schema, field, v[i], `${what}[${i}]`);
  }
}

// The bytes (encapsulation header first, little-endian) of a message of typeName; fields that the
// value leaves out take their defaults. Throws CdrError naming the field for a value of the wrong
// kind, out of range, a fixed array of the wrong length or a field the type lacks.
export function encode(schema, value, typeName = schema.root) {
  const writer = new Writer();
  writeMessage(writer, schema, typeName, value, '');
  return writer.result();
}

function defaultOfElement(schema, field) {
  if (field.isComplex) return defaultMessage(schema, field.type);
  switch (field.type) {
    case 'bool': return false;
    case 'string': case 'wstring': return '';
    case 'int64': case 'uint64': return 0n;
    default: return 0;
  }
}

// A field's value when a message leaves it out: its default in the text, else zero, false, "",
// an empty sequence, a fixed array of such elements or a message of such fields.
export function defaultOf(schema, field) {
  if (field.defaultValue !== undefined) return field.defaultValue;
  if (!field.isArray) return defaultOfElement(schema, field);
  if (field.arrayLength === undefined) return [];
  return Array.from({length: field.arrayLength}, () => defaultOfElement(schema, field));
}

export function defaultMessage(schema, typeName = schema.root) {
  const definition = schema.definitions.get(typeName);
  if (!definition) throw new CdrError(`no definition of ${typeName}`);
  const out = {};
  for (const field of definition.fields) out[field.name] = defaultOf(schema, field);
  return out;
}
