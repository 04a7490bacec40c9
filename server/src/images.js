'use strict';
// Whether an uploaded picture is a whole, well-formed picture of the type its first bytes
// claim: PNG, JPEG, GIF or WebP. The file structure is followed from the first byte to the
// last (every chunk, segment or block, nothing after the end), PNG's checksums are checked
// and its pixel data inflated to the size the header announces. A file that passes is served
// as that type; anything else (a signature followed by a page, a cut file) is refused.
// Dimensions no word picture needs are refused from the header, before anything is inflated; PNG's
// pixel data is inflated on libuv's thread pool in small pieces that are looked at and dropped, so
// a check neither holds the event loop nor the memory of the whole picture.
const zlib = require('node:zlib');

const MAX_SIDE = 4096;
const MAX_PIXELS = 16 * 1024 * 1024;
const sizeFits = (w, h) => w >= 1 && h >= 1 && w <= MAX_SIDE && h <= MAX_SIDE && w * h <= MAX_PIXELS;

// The structure of a PNG; its pixel data (IDAT) is checked by pngPixelsFit. Null when malformed.
function pngStructure(buf) {
  const SIG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (buf.length < 8 || !buf.subarray(0, 8).equals(SIG)) return null;
  let pos = 8;
  let header = null;
  let palette = false;
  let ended = false;
  let idatDone = false;
  const idat = [];
  while (pos < buf.length) {
    if (ended || pos + 12 > buf.length) return null;
    const len = buf.readUInt32BE(pos);
    if (len > 0x7fffffff || pos + 12 + len > buf.length) return null;
    const type = buf.toString('latin1', pos + 4, pos + 8);
    if (!/^[A-Za-z]{4}$/.test(type)) return null;
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (zlib.crc32(buf.subarray(pos + 4, pos + 8 + len)) !== buf.readUInt32BE(pos + 8 + len)) return null;
    if (!header && type !== 'IHDR') return null;
    if (idat.length && type !== 'IDAT') idatDone = true;
    switch (type) {
      case 'IHDR': {
        if (header || len !== 13) return null;
        const [w, h, depth, color, comp, filter, interlace] = [data.readUInt32BE(0), data.readUInt32BE(4), data[8], data[9], data[10], data[11], data[12]];
        const depths = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] }[color];
        if (!sizeFits(w, h) || !depths || !depths.includes(depth) || comp !== 0 || filter !== 0 || interlace > 1) return null;
        const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[color];
        header = { w, h, bits: depth * channels, color, interlace };
        break;
      }
      case 'PLTE':
        if (palette || idat.length || len === 0 || len % 3 !== 0 || len > 768) return null;
        palette = true;
        break;
      case 'IDAT':
        if (idatDone) return null;
        idat.push(data);
        break;
      case 'IEND':
        if (len !== 0) return null;
        ended = true;
        break;
      default:
        // An unknown critical chunk cannot be decoded.
        if (type[0] === type[0].toUpperCase()) return null;
    }
    pos += 12 + len;
  }
  if (!ended || !idat.length || (header.color === 3 && !palette)) return null;
  // The size of the filtered rows, pass by pass for an interlaced picture.
  const passes = header.interlace
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  const rows = [];
  for (const [x0, y0, dx, dy] of passes) {
    const pw = header.w > x0 ? Math.ceil((header.w - x0) / dx) : 0;
    const ph = header.h > y0 ? Math.ceil((header.h - y0) / dy) : 0;
    if (pw && ph) rows.push([ph, 1 + Math.ceil((pw * header.bits) / 8)]);
  }
  return { idat, rows, expected: rows.reduce((n, [ph, rowBytes]) => n + ph * rowBytes, 0) };
}

// Whether the pixel data inflates to exactly the rows the header announces, each with a known
// filter. Inflated on the thread pool, piece by piece; stops at the first byte too many.
function pngPixelsFit({ idat, rows, expected }) {
  return new Promise((resolve) => {
    const inflate = zlib.createInflate({ chunkSize: 64 * 1024 });
    // Offsets of the rows' filter bytes, found as the pieces come.
    let pass = 0;
    let row = 0;
    let nextFilter = 0;
    let passStart = 0;
    let seen = 0;
    let settled = false;
    const finish = (ok) => {
      if (settled) return;
      settled = true;
      inflate.removeAllListeners('data');
      inflate.on('error', () => {});
      inflate.destroy();
      resolve(ok);
    };
    inflate.on('data', (piece) => {
      if (seen + piece.length > expected) {
        finish(false);
        return;
      }
      while (pass < rows.length && nextFilter < seen + piece.length) {
        if (piece[nextFilter - seen] > 4) {
          finish(false);
          return;
        }
        const [ph, rowBytes] = rows[pass];
        row += 1;
        if (row < ph) nextFilter = passStart + row * rowBytes;
        else {
          passStart += ph * rowBytes;
          nextFilter = passStart;
          pass += 1;
          row = 0;
        }
      }
      seen += piece.length;
    });
    inflate.on('end', () => finish(seen === expected));
    inflate.on('error', () => finish(false));
    for (const part of idat) inflate.write(part);
    inflate.end();
  });
}

async function isPng(buf) {
  const structure = pngStructure(buf);
  return structure ? pngPixelsFit(structure) : false;
}

function isJpeg(buf) {
  if (buf.length < 4 || buf[0] !== 0xff || buf[1] !== 0xd8) return false;
  let pos = 2;
  let frame = false;
  let scan = false;
  while (pos < buf.length) {
    if (buf[pos] !== 0xff) return false;
    while (pos < buf.length && buf[pos] === 0xff) pos++;
    if (pos >= buf.length) return false;
    const m = buf[pos++];
    if (m === 0xd9) {
      // Nothing after the end but padding.
      for (let i = pos; i < buf.length; i++) if (buf[i] !== 0) return false;
      return frame && scan;
    }
    if (m === 0x00 || m === 0xd8 || (m >= 0xd0 && m <= 0xd7)) return false;
    if (m === 0x01) continue;
    if (pos + 2 > buf.length) return false;
    const len = buf.readUInt16BE(pos);
    if (len < 2 || pos + len > buf.length) return false;
    const seg = buf.subarray(pos + 2, pos + len);
    const isFrame = m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;
    if (isFrame) {
      if (frame || seg.length < 6) return false;
      const [h, w, n] = [seg.readUInt16BE(1), seg.readUInt16BE(3), seg[5]];
      if (!sizeFits(w, h) || n < 1 || n > 4 || seg.length !== 6 + 3 * n) return false;
      frame = true;
    }
    pos += len;
    if (m === 0xda) {
      const n = seg[0];
      if (!frame || n < 1 || n > 4 || seg.length !== 4 + 2 * n) return false;
      scan = true;
      // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
      for (;;) {
        const ff = buf.indexOf(0xff, pos);
        if (ff < 0 || ff + 1 >= buf.length) return false;
        const next = buf[ff + 1];
        if (next === 0x00 || (next >= 0xd0 && next <= 0xd7)) {
          pos = ff + 2;
          continue;
        }
        if (next === 0xff) {
          pos = ff + 1;
          continue;
        }
        pos = ff;
        break;
      }
    }
  }
  return false;
}

// Sub-blocks of a GIF: sizes and data up to a zero size; the position after it, or -1.
function gifSubBlocks(buf, pos) {
  for (;;) {
    if (pos >= buf.length) return -1;
    const n = buf[pos++];
    if (n === 0) return pos;
    pos += n;
  }
}

function isGif(buf) {
  if (buf.length < 14) return false;
  const sig = buf.toString('latin1', 0, 6);
  if (sig !== 'GIF87a' && sig !== 'GIF89a') return false;
  const w = buf.readUInt16LE(6);
  const h = buf.readUInt16LE(8);
  if (!sizeFits(w, h)) return false;
  let pos = 13;
  if (buf[10] & 0x80) pos += 3 * (1 << ((buf[10] & 7) + 1));
  let images = 0;
  while (pos < buf.length) {
    const b = buf[pos++];
    if (b === 0x3b) return images > 0 && pos === buf.length;
    if (b === 0x21) {
      if (pos >= buf.length) return false;
      pos = gifSubBlocks(buf, pos + 1);
    } else if (b === 0x2c) {
      if (pos + 9 > buf.length) return false;
      const [iw, ih, packed] = [buf.readUInt16LE(pos + 4), buf.readUInt16LE(pos + 6), buf[pos + 8]];
      if (!iw || !ih) return false;
      pos += 9;
      if (packed & 0x80) pos += 3 * (1 << ((packed & 7) + 1));
      if (pos >= buf.length) return false;
      const codeSize = buf[pos++];
      if (codeSize < 1 || codeSize > 11) return false;
      pos = gifSubBlocks(buf, pos);
      images += 1;
    } else {
      return false;
    }
    if (pos < 0) return false;
  }
  return false;
}

function isWebp(buf) {
  if (buf.length < 20 || buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WEBP') return false;
  if (buf.readUInt32LE(4) + 8 !== buf.length) return false;
  let pos = 12;
  let first = true;
  let extended = false;
  let image = false;
  while (pos < buf.length) {
    if (pos + 8 > buf.length) return false;
    const type = buf.toString('latin1', pos, pos + 4);
    const len = buf.readUInt32LE(pos + 4);
    const end = pos + 8 + len + (len & 1);
    if (pos + 8 + len > buf.length || end > buf.length) return false;
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'VP8 ') {
      // A key frame: its tag, start code and non-zero dimensions, its first partition inside the chunk.
      if (len < 10 || (data[0] & 1) !== 0 || data[3] !== 0x9d || data[4] !== 0x01 || data[5] !== 0x2a) return false;
      const partition = (data[0] | (data[1] << 8) | (data[2] << 16)) >>> 5;
      if (!(data.readUInt16LE(6) & 0x3fff) || !(data.readUInt16LE(8) & 0x3fff) || 10 + partition > len) return false;
      image = true;
    } else if (type === 'VP8L') {
      if (len < 5 || data[0] !== 0x2f || (data[4] >> 5) !== 0) return false;
      image = true;
    } else if (type === 'VP8X') {
      if (!first || len !== 10) return false;
      extended = true;
    } else if (type === 'ANMF') {
      if (!extended || len < 16) return false;
      image = true;
    } else if (first || !/^[A-Z0-9 ]{4}$/i.test(type)) {
      return false;
    }
    first = false;
    pos = end;
  }
  return image;
}

// What a stored picture may carry besides its image: colour profiles and the like up to this much.
// Text, comments, thumbnails and whatever else a file can be padded with are taken out.
const MAX_EXTRA_BYTES = 256 * 1024;

// A JPEG that passed isJpeg without comments, application segments a picture does not need (all
// but the first JFIF, Exif and Adobe segments and an ICC profile up to MAX_EXTRA_BYTES) and what
// follows its end.
function strippedJpeg(buf) {
  const out = [buf.subarray(0, 2)];
  const firstOf = new Set();
  let icc = 0;
  let pos = 2;
  while (pos < buf.length) {
    const start = pos;
    while (buf[pos] === 0xff) pos++;
    const m = buf[pos++];
    if (m === 0xd9) {
      out.push(Buffer.from([0xff, 0xd9]));
      break;
    }
    if (m === 0x01) continue;
    const len = buf.readUInt16BE(pos);
    let end = pos + len;
    if (m === 0xda) {
      for (;;) {
        const ff = buf.indexOf(0xff, end);
        const next = buf[ff + 1];
        if (next === 0x00 || (next >= 0xd0 && next <= 0xd7)) end = ff + 2;
        else if (next === 0xff) end = ff + 1;
        else {
          end = ff;
          break;
        }
      }
    }
    let keep = true;
    if (m === 0xfe) keep = false;
    else if (m >= 0xe0 && m <= 0xef) {
      if (m === 0xe2) {
        keep = buf.toString('latin1', pos + 2, pos + 14) === 'ICC_PROFILE\0' && icc + len <= MAX_EXTRA_BYTES;
        if (keep) icc += len;
      } else {
        keep = (m === 0xe0 || m === 0xe1 || m === 0xee) && !firstOf.has(m);
        firstOf.add(m);
      }
    }
    if (keep) out.push(buf.subarray(start, end));
    pos = end;
  }
  return Buffer.concat(out);
}

// PNG chunks a picture is drawn with; any other ancillary chunk (texts, times, private data) is taken out.
const PNG_KEPT = new Set(['IHDR', 'PLTE', 'IDAT', 'IEND', 'tRNS', 'gAMA', 'cHRM', 'sRGB', 'sBIT', 'bKGD', 'pHYs', 'iCCP', 'acTL', 'fcTL', 'fdAT']);
function strippedPng(buf) {
  const out = [buf.subarray(0, 8)];
  let pos = 8;
  let extra = 0;
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    let keep = PNG_KEPT.has(type);
    if (keep && type === 'iCCP') {
      keep = extra + len <= MAX_EXTRA_BYTES;
      if (keep) extra += len;
    }
    if (keep) out.push(buf.subarray(pos, pos + 12 + len));
    pos += 12 + len;
  }
  return Buffer.concat(out);
}

// A GIF without comments and application blocks other than the looping one.
function strippedGif(buf) {
  const out = [];
  let pos = 13;
  if (buf[10] & 0x80) pos += 3 * (1 << ((buf[10] & 7) + 1));
  out.push(buf.subarray(0, pos));
  let looping = false;
  while (pos < buf.length) {
    const start = pos;
    const b = buf[pos++];
    if (b === 0x3b) {
      out.push(buf.subarray(start, pos));
      break;
    }
    let keep = true;
    if (b === 0x21) {
      const label = buf[pos];
      if (label === 0xfe) keep = false;
      else if (label === 0xff) {
        const app = buf.toString('latin1', pos + 2, pos + 13);
        keep = !looping && (app === 'NETSCAPE2.0' || app === 'ANIMEXTS1.0');
        looping = looping || keep;
      }
      pos = gifSubBlocks(buf, pos + 1);
    } else {
      const packed = buf[pos + 8];
      pos += 9;
      if (packed & 0x80) pos += 3 * (1 << ((packed & 7) + 1));
      pos = gifSubBlocks(buf, pos + 1);
    }
    if (keep) out.push(buf.subarray(start, pos));
  }
  return Buffer.concat(out);
}

// Whether a WebP carries at most MAX_EXTRA_BYTES besides its image chunks.
function webpExtraFits(buf) {
  let extra = 0;
  for (let pos = 12; pos + 8 <= buf.length;) {
    const type = buf.toString('latin1', pos, pos + 4);
    const len = buf.readUInt32LE(pos + 4);
    if (!['VP8 ', 'VP8L', 'VP8X', 'ALPH', 'ANIM', 'ANMF'].includes(type)) extra += len;
    pos += 8 + len + (len & 1);
  }
  return extra <= MAX_EXTRA_BYTES;
}

// The picture as it is stored: a well-formed picture of `kind` (imageKindOf) without what is not
// needed to draw it, or null when it carries more of that than can be taken out.
function storedPicture(buf, kind) {
  switch (kind) {
    case 'jpg': return strippedJpeg(buf);
    case 'png': return strippedPng(buf);
    case 'gif': return strippedGif(buf);
    case 'webp': return webpExtraFits(buf) ? buf : null;
    default: return null;
  }
}

const CHECKS = [['png', isPng, [0x89, 0x50]], ['jpg', isJpeg, [0xff, 0xd8]], ['gif', isGif, [0x47, 0x49]], ['webp', isWebp, [0x52, 0x49]]];

// The type of a well-formed picture ('png', 'jpg', 'gif', 'webp'), or null.
async function imageKindOf(buf) {
  if (!Buffer.isBuffer(buf) || buf.length < 4) return null;
  for (const [kind, check, [a, b]] of CHECKS) {
    if (buf[0] === a && buf[1] === b) return (await check(buf)) ? kind : null;
  }
  return null;
}

module.exports = { imageKindOf, storedPicture, isPng, isJpeg, isGif, isWebp, MAX_SIDE, MAX_PIXELS, MAX_EXTRA_BYTES };
