// The client's side of the foxglove.websocket.v1 protocol that the bridge serves: JSON text
// frames with an "op", and binary frames whose first byte is an opcode, integers little-endian.

export const SUBPROTOCOL = 'foxglove.websocket.v1';

// Binary opcodes from the server.
export const MESSAGE_DATA = 0x01;
export const TIME = 0x02;
export const SERVICE_CALL_RESPONSE = 0x03;
// Binary opcodes from the client.
export const SERVICE_CALL_REQUEST = 0x02;

export class ProtocolError extends Error {}

const ascii = new TextDecoder('utf-8');
const asciiEncoder = new TextEncoder();

// A binary frame from the server as {op, ...}: "message" {subscriptionId, timestamp (BigInt ns),
// data}, "time" {timestamp}, "serviceCallResponse" {serviceId, callId, encoding, data}; data is a
// view into the frame. Throws ProtocolError for a frame too short for its opcode or of an opcode
// the server does not send.
export function parseBinary(buffer) {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const need = (n, what) => {
    if (bytes.byteLength < n) {
      throw new ProtocolError(`${what} frame of ${bytes.byteLength} bytes, at least ${n} needed`);
    }
  };
  need(1, 'empty');
  switch (bytes[0]) {
    case MESSAGE_DATA:
      need(13, 'message data');
      return {
        op: 'message',
        subscriptionId: view.getUint32(1, true),
        timestamp: view.getBigUint64(5, true),
        data: bytes.subarray(13),
      };
    case TIME:
      need(9, 'time');
      return {op: 'time', timestamp: view.getBigUint64(1, true)};
    case SERVICE_CALL_RESPONSE: {
      need(13, 'service call response');
      const length = view.getUint32(9, true);
      if (length > bytes.byteLength - 13) {
        throw new ProtocolError(
          `service call response: encoding of ${length} bytes, ${bytes.byteLength - 13} left`);
      }
      return {
        op: 'serviceCallResponse',
        serviceId: view.getUint32(1, true),
        callId: view.getUint32(5, true),
        encoding: ascii.decode(bytes.subarray(13, 13 + length)),
        data: bytes.subarray(13 + length),
      };
    }
    default:
      throw new ProtocolError(
        `binary opcode 0x${bytes[0].toString(16).padStart(2, '0')} is not one a server sends`);
  }
}

export function serviceCallRequest(serviceId, callId, encoding, payload) {
  const name = asciiEncoder.encode(encoding);
  const frame = new Uint8Array(13 + name.length + payload.length);
  const view = new DataView(frame.buffer);
  frame[0] = SERVICE_CALL_REQUEST;
  view.setUint32(1, serviceId, true);
  view.setUint32(5, callId, true);
  view.setUint32(9, name.length, true);
  frame.set(name, 13);
  frame.set(payload, 13 + name.length);
  return frame;
}

export function subscribe(subscriptions) {
  return JSON.stringify({op: 'subscribe', subscriptions});
}

export function unsubscribe(subscriptionIds) {
  return JSON.stringify({op: 'unsubscribe', subscriptionIds});
}

// The request and response of an advertised service as {encoding, schemaName, schemaEncoding,
// schema}: from its "request"/"response" objects, or from the older "requestSchema" and
// "responseSchema" texts, typed as "<type>_Request" and "<type>_Response".
export function serviceMessages(service, supportedEncodings = []) {
  const half = (key, legacyKey, suffix) => {
    if (service[key]) return service[key];
    if (typeof service[legacyKey] !== 'string') return null;
    return {
      encoding: supportedEncodings[0] ?? 'cdr',
      schemaName: `${service.type}${suffix}`,
      schemaEncoding: 'ros2msg',
      schema: service[legacyKey],
    };
  };
  return {
    request: half('request', 'requestSchema', '_Request'),
    response: half('response', 'responseSchema', '_Response'),
  };
}
