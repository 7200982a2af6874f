// Reads the 8-bit RGB and RGBA PNG images the application writes (screen captures) into
// their pixels, and the few measures the tests take of an area of one.
import zlib from 'node:zlib';

/** { width, height, channels, data } of a PNG (a data URL or its bytes); 8-bit RGB or RGBA only. */
export function decodePng(input) {
  const png = typeof input === 'string' ? Buffer.from(input.slice(input.indexOf(',') + 1), 'base64') : input;
  let header;
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9], interlace: data[12] };
    }
    if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  if (!header || header.depth !== 8 || ![2, 6].includes(header.colour) || header.interlace !== 0) {
    throw new Error(`unsupported PNG ${JSON.stringify(header)}`);
  }
  const channels = header.colour === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = header.width * channels;
  const data = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = data.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? data.subarray((y - 1) * stride, y * stride) : null;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up ? up[i] : 0;
      const c = up && i >= channels ? up[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 0xff;
    }
  }
  return { width: header.width, height: header.height, channels, data };
}

/** Luminance (0..255) of every pixel of the area { x, y, width, height } of an image. */
export function luminance(image, area) {
  const out = [];
  for (let y = area.y; y < area.y + area.height; y++) {
    for (let x = area.x; x < area.x + area.width; x++) {
      const i = (y * image.width + x) * image.channels;
      out.push(0.299 * image.data[i] + 0.587 * image.data[i + 1] + 0.114 * image.data[i + 2]);
    }
  }
  return out;
}

const mean = (v) => v.reduce((s, x) => s + x, 0) / v.length;

/** Standard deviation of a list of numbers. */
export function spread(values) {
  const m = mean(values);
  return Math.sqrt(mean(values.map((v) => (v - m) ** 2)));
}

/**
 * How `after` relates to `before` (two lists of luminance of the same pixels): the
 * ratio of their means, and their correlation (1: the same picture, brighter or darker).
 */
export function compare(before, after) {
  const mb = mean(before), ma = mean(after);
  let num = 0, db = 0, da = 0;
  for (let i = 0; i < before.length; i++) {
    num += (before[i] - mb) * (after[i] - ma);
    db += (before[i] - mb) ** 2;
    da += (after[i] - ma) ** 2;
  }
  return { ratio: ma / mb, correlation: db && da ? num / Math.sqrt(db * da) : 0 };
}
