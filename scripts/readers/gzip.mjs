// Profiles are gzip-compressed and a trace may be: each reader takes both.
import zlib from 'node:zlib';

export function isGzip(bytes) {
  return bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;
}

export function gunzipIfCompressed(bytes) {
  return isGzip(bytes) ? zlib.gunzipSync(bytes) : bytes;
}
