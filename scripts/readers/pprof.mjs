// Reads what a pprof file says of its own views: its sample types, the one it
// asks readers to open on, and each sample type's total, so the check can
// tell which view a reader chose. Only these fields are decoded; the readers
// under check read the rest.
import {gunzipIfCompressed} from './gzip.mjs';

function readVarint(bytes, at) {
  let value = 0n;
  let shift = 0n;
  for (;;) {
    if (at.pos >= bytes.length) throw new Error('varint runs past the end');
    const byte = bytes[at.pos++];
    value |= BigInt(byte & 0x7f) << shift;
    if ((byte & 0x80) === 0) return value;
    shift += 7n;
    if (shift > 63n) throw new Error('varint longer than 10 bytes');
  }
}

// Calls `field(number, wireType, value)` for each field of a message:
// `value` is a BigInt for varints and a Uint8Array for length-delimited ones.
function forEachField(bytes, field) {
  const at = {pos: 0};
  while (at.pos < bytes.length) {
    const key = readVarint(bytes, at);
    const number = Number(key >> 3n);
    const wireType = Number(key & 7n);
    if (wireType === 0) {
      field(number, wireType, readVarint(bytes, at));
    } else if (wireType === 2) {
      const length = Number(readVarint(bytes, at));
      if (at.pos + length > bytes.length) throw new Error(`field ${number} runs past the end`);
      field(number, wireType, bytes.subarray(at.pos, at.pos + length));
      at.pos += length;
    } else if (wireType === 1 || wireType === 5) {
      at.pos += wireType === 1 ? 8 : 4;
    } else {
      throw new Error(`field ${number}: wire type ${wireType}`);
    }
  }
}

function readInts(wireType, value) {
  if (wireType === 0) return [value];
  const values = [];
  const at = {pos: 0};
  while (at.pos < value.length) values.push(readVarint(value, at));
  return values;
}

export function readPprofViews(fileBytes) {
  const bytes = gunzipIfCompressed(fileBytes);
  const strings = [];
  const sampleTypes = [];
  const totals = [];
  let defaultSampleType = 0n;
  let sampleCount = 0;
  const text = new TextDecoder('utf-8', {fatal: true});
  forEachField(bytes, (number, wireType, value) => {
    if (number === 1) {
      const type = {type: 0n, unit: 0n};
      forEachField(value, (n, w, v) => {
        if (n === 1) type.type = v;
        if (n === 2) type.unit = v;
      });
      sampleTypes.push(type);
      totals.push(0n);
    } else if (number === 2) {
      sampleCount++;
      forEachField(value, (n, w, v) => {
        if (n === 2) readInts(w, v).forEach((x, i) => { totals[i] = (totals[i] ?? 0n) + BigInt.asIntN(64, x); });
      });
    } else if (number === 6) {
      strings.push(text.decode(value));
    } else if (number === 14) {
      defaultSampleType = value;
    }
  });
  const name = index => strings[Number(index)] ?? `(string ${index})`;
  const types = sampleTypes.map((t, i) => ({type: name(t.type), unit: name(t.unit), total: totals[i]}));
  return {
    sampleTypes: types,
    sampleCount,
    // An unset default means the last sample type, as the format says.
    defaultSampleType: defaultSampleType === 0n ? types.at(-1)?.type : name(defaultSampleType),
  };
}
