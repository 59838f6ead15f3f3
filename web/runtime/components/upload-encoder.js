// Worker that turns a file into the Blob of its data URL,
// "data:<type>;base64,<payload>", slice by slice, off the page's main thread:
// a file of hundreds of megabytes never freezes the page and never becomes
// one JavaScript string. Posts {progress: fraction} after each slice, then
// {blob}, or {error}.

// Slices are a multiple of 3 bytes long, so that the base64 of consecutive
// slices concatenates without padding in between.
const SLICE_BYTES = 12 * 1024 * 1024;

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 0x3d;  // '='

// The two base64 characters of every 12-bit value, as one little-endian
// 16-bit unit, so three input bytes take two look-ups.
const PAIRS = new Uint16Array(4096);
for (let i = 0; i < 4096; i += 1) PAIRS[i] = ALPHABET[i >> 6] | (ALPHABET[i & 63] << 8);
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// Standard base64 (RFC 4648) of the bytes, as ASCII bytes. Blobs built from
// bytes are about three times cheaper than blobs built from strings.
function base64(bytes) {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  if (LITTLE_ENDIAN) {
    const pairs = new Uint16Array(out.buffer);
    for (let i = 0; i < whole; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      pairs[o++] = PAIRS[n >>> 12];
      pairs[o++] = PAIRS[n & 4095];
    }
    o *= 2;
  } else {
    for (let i = 0; i < whole; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out[o++] = ALPHABET[n >>> 18];
      out[o++] = ALPHABET[(n >>> 12) & 63];
      out[o++] = ALPHABET[(n >>> 6) & 63];
      out[o++] = ALPHABET[n & 63];
    }
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    out[o++] = ALPHABET[n >>> 18];
    out[o++] = ALPHABET[(n >>> 12) & 63];
    out[o++] = rest === 2 ? ALPHABET[(n >>> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return out;
}

self.onmessage = async ({ data: file }) => {
  try {
    const pieces = [];
    for (let offset = 0; offset < file.size; offset += SLICE_BYTES) {
      const end = Math.min(offset + SLICE_BYTES, file.size);
      const bytes = new Uint8Array(await file.slice(offset, end).arrayBuffer());
      pieces.push(new Blob([base64(bytes)]));
      self.postMessage({ progress: end / file.size });
    }
    const prefix = `data:${file.type || 'application/octet-stream'};base64,`;
    self.postMessage({ blob: new Blob([prefix, ...pieces], { type: 'text/plain' }) });
  } catch (error) {
    self.postMessage({ error: String(error) });
  }
};
