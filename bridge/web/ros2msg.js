// The "ros2msg" schema text that a channel's advertisement carries, read into message
// definitions: the root type's fields, then every nested type's after a line of '=' and
// "MSG: pkg/Type". A field is {name, type, isArray, arrayLength, arrayUpperBound, upperBound,
// isComplex, defaultValue}; a complex field's type is the full "pkg/msg/Type" name.

export const PRIMITIVES = new Set([
  'bool', 'byte', 'char', 'float32', 'float64', 'int8', 'uint8', 'int16', 'uint16', 'int32',
  'uint32', 'int64', 'uint64', 'string', 'wstring',
]);

export class SchemaError extends Error {}

// "core/MotorSafetyRule", "core/msg/MotorSafetyRule" and, inside package core,
// "MotorSafetyRule" all name "core/msg/MotorSafetyRule".
export function fullTypeName(name, enclosingPackage) {
  const parts = name.split('/');
  if (parts.length === 1) {
    // ROS 1 habit that ROS 2 schemas still show: a bare Header is std_msgs'.
    return name === 'Header' ? 'std_msgs/msg/Header' : `${enclosingPackage}/msg/${name}`;
  }
  if (parts.length === 2) return `${parts[0]}/msg/${parts[1]}`;
  if (parts.length === 3) return name;
  throw new SchemaError(`bad type name "${name}"`);
}

function packageOf(fullName) {
  return fullName.split('/')[0];
}

// Everything after the first '#' that is not inside quotes.
function stripComment(line) {
  let quote = null;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (quote) {
      if (c === '\\') ++i;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '#') {
      return line.slice(0, i);
    }
  }
  return line;
}

// "float32[8]", "string<=10[<=3]", "core/JointSafety[]" into the field's type and its bounds.
function parseFieldType(text, enclosingPackage, where) {
  const match = /^([A-Za-z0-9_/]+)(?:<=(\d+))?(?:\[(<=)?(\d*)\])?$/.exec(text);
  if (!match) throw new SchemaError(`${where}: bad field type "${text}"`);
  const [, base, stringBound, boundedArray, count] = match;
  const field = {
    type: base,
    isArray: match[0].includes('['),
    arrayLength: undefined,
    arrayUpperBound: undefined,
    upperBound: undefined,
    isComplex: !PRIMITIVES.has(base),
  };
  if (stringBound !== undefined) {
    if (base !== 'string' && base !== 'wstring') {
      throw new SchemaError(`${where}: only strings take a bound, not "${text}"`);
    }
    field.upperBound = Number(stringBound);
  }
  if (field.isArray) {
    if (boundedArray && count === '') {
      throw new SchemaError(`${where}: "${text}" has no bound`);
    }
    if (boundedArray) field.arrayUpperBound = Number(count);
    else if (count !== '') field.arrayLength = Number(count);
  }
  if (field.isComplex) field.type = fullTypeName(base, enclosingPackage);
  return field;
}

// A default value or a constant's value, read as the message text writes it.
function parseLiteral(text, field, where) {
  const t = text.trim();
  if (field.isArray) {
    if (!t.startsWith('[') || !t.endsWith(']')) {
      throw new SchemaError(`${where}: an array's default is a [list], not "${t}"`);
    }
    const inner = t.slice(1, -1).trim();
    if (inner === '') return [];
    return splitList(inner).map((item) => parseLiteral(item, {...field, isArray: false}, where));
  }
  switch (field.type) {
    case 'string':
    case 'wstring':
      if ((t.startsWith('"') && t.endsWith('"')) || (t.startsWith("'") && t.endsWith("'"))) {
        return t.length >= 2 ? t.slice(1, -1).replace(/\\(.)/g, '$1') : t;
      }
      return t;
    case 'bool':
      if (/^(true|1)$/i.test(t)) return true;
      if (/^(false|0)$/i.test(t)) return false;
      throw new SchemaError(`${where}: "${t}" is not a bool`);
    case 'int64':
    case 'uint64':
      return BigInt(t);
    default: {
      const n = Number(t);
      if (t === '' || Number.isNaN(n)) throw new SchemaError(`${where}: "${t}" is not a number`);
      return n;
    }
  }
}

// Items of a list literal, commas inside quotes kept.
function splitList(text) {
  const items = [];
  let quote = null;
  let start = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quote) {
      if (c === '\\') ++i;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === ',') {
      items.push(text.slice(start, i));
      start = i + 1;
    }
  }
  items.push(text.slice(start));
  return items.map((s) => s.trim());
}

// One message's text into {name, fields, constants}.
function parseDefinition(name, text) {
  const enclosingPackage = packageOf(name);
  const fields = [];
  const constants = [];
  text.split('\n').forEach((raw, index) => {
    const line = stripComment(raw).trim();
    if (line === '') return;
    const where = `${name} line ${index + 1}`;
    const typeEnd = line.search(/\s/);
    if (typeEnd < 0) throw new SchemaError(`${where}: a field needs a type and a name: "${line}"`);
    const field = parseFieldType(line.slice(0, typeEnd), enclosingPackage, where);
    const rest = line.slice(typeEnd).trim();
    const equals = rest.indexOf('=');
    if (equals >= 0) {
      const constantName = rest.slice(0, equals).trim();
      if (field.isComplex || field.isArray) {
        throw new SchemaError(`${where}: constant ${constantName} must be of a primitive type`);
      }
      constants.push({
        name: constantName,
        type: field.type,
        value: parseLiteral(rest.slice(equals + 1), field, where),
      });
      return;
    }
    const nameEnd = rest.search(/\s/);
    const fieldName = nameEnd < 0 ? rest : rest.slice(0, nameEnd);
    if (!/^[A-Za-z][A-Za-z0-9_]*$/.test(fieldName)) {
      throw new SchemaError(`${where}: bad field name "${fieldName}"`);
    }
    field.name = fieldName;
    if (nameEnd >= 0) {
      if (field.isComplex) {
        throw new SchemaError(`${where}: field ${fieldName} of a message type takes no default`);
      }
      field.defaultValue = parseLiteral(rest.slice(nameEnd), field, where);
    }
    fields.push(field);
  });
  return {name, fields, constants};
}

// The schema of a channel whose schemaName is rootName ("core/msg/RobotReport"): a Map of full
// type name to definition, the root first. Throws SchemaError when a field names a type that the
// schema does not define.
export function parseRos2msg(rootName, schemaText) {
  const root = fullTypeName(rootName, packageOf(rootName));
  const sections = schemaText.split(/^={10,}[ \t]*\r?$/m);
  const definitions = new Map();
  sections.forEach((section, index) => {
    let name = root;
    let body = section.replace(/\r/g, '');
    if (index > 0) {
      const header = /^\s*MSG:\s*(\S+)[^\n]*\n?/.exec(body);
      if (!header) {
        throw new SchemaError(`section ${index + 1} does not start with "MSG: pkg/Type"`);
      }
      name = fullTypeName(header[1], packageOf(root));
      body = body.slice(header[0].length);
    }
    definitions.set(name, parseDefinition(name, body));
  });
  for (const definition of definitions.values()) {
    for (const field of definition.fields) {
      if (field.isComplex && !definitions.has(field.type)) {
        throw new SchemaError(`${definition.name}.${field.name}: no definition of ${field.type}`);
      }
    }
  }
  return {root, definitions};
}

// The request and response halves of a service's text ("...\n---\n...").
export function splitServiceText(text) {
  const parts = text.split(/^---[ \t]*\r?$/m);
  return {request: parts[0] ?? '', response: parts[1] ?? ''};
}
