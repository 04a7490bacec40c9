#!/usr/bin/env node
// Generates the files of the static host once: word pictures (tiny PNGs drawn here),
// pronunciation sounds (espeak-ng + lame, skipped when they are missing) and two dummy
// update packages. The output under static/ is committed; run this only to refresh it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { sentenceDigest } = require('../src/catalog');

const root = path.join(__dirname, '..');
const staticDir = path.join(root, 'static');

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
// size x size RGB picture: a background and a filled disc, enough to tell pictures apart.
function png(size, bg, fg) {
  const raw = Buffer.alloc((size * 3 + 1) * size);
  const r = size * 0.34;
  for (let y = 0; y < size; y++) {
    const row = y * (size * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < size; x++) {
      const inDisc = (x - size / 2) ** 2 + (y - size / 2) ** 2 <= r * r;
      const c = inDisc ? fg : bg;
      raw.set(c, row + 1 + x * 3);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const catalog = require('../seed/catalog.json');
const words = require('../seed/words.json');
fs.mkdirSync(path.join(staticDir, 'img', 'word'), { recursive: true });
catalog.pictures.forEach((p, i) => {
  const hue = (i * 47) % 360;
  const rgb = (h, s, l) => {
    const k = (n) => (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
    return [Math.round(f(0) * 255), Math.round(f(8) * 255), Math.round(f(4) * 255)];
  };
  fs.writeFileSync(path.join(staticDir, 'img', 'word', p.file), png(48, rgb(hue, 0.5, 0.85), rgb(hue, 0.7, 0.45)));
});

function haveTool(t) {
  try {
    execFileSync('which', [t], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
function speak(text, outFile) {
  const wav = path.join(os.tmpdir(), `welko-${process.pid}.wav`);
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', wav, text]);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  execFileSync('lame', ['--quiet', '-b', '24', '-m', 'm', '--resample', '16', wav, outFile]);
  fs.unlinkSync(wav);
}
if (haveTool('espeak-ng') && haveTool('lame')) {
  const soundWords = ['apple', 'book', 'cat', 'dog', 'good', 'hello', 'time', 'water'];
  for (const w of soundWords) speak(w, path.join(staticDir, 'sound', w[0], `${w}.mp3`));
  speak('one two three', path.join(staticDir, 'sound', 'other', '123.mp3'));
  // Sentence sounds of the demo words (the word detail and the read-aloud player play them).
  for (const w of ['apple', 'hello', 'book', 'cat', 'dog', 'good', 'time', 'water']) {
    const english = words.find((x) => x.spell === w).sentence.english;
    speak(english, path.join(staticDir, 'sound', 'sentence', `${sentenceDigest(english)}.mp3`));
  }
} else {
  console.warn('espeak-ng or lame missing: sounds left as they are');
}

// Dummy update packages: recognisable headers and deterministic filler, large enough
// (tens of KB) for a download to report progress more than once.
function filler(header, size) {
  const buf = Buffer.alloc(size);
  Buffer.from(header, 'latin1').copy(buf);
  let x = 0x12345678;
  for (let i = header.length; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    buf[i] = x & 0xff;
  }
  return buf;
}
fs.mkdirSync(path.join(staticDir, 'app'), { recursive: true });
fs.writeFileSync(path.join(staticDir, 'app', 'lexvo.apk'), filler('PK\u0003\u0004WELKO-STANDIN-DUMMY-APK\n', 48 * 1024));
fs.writeFileSync(path.join(staticDir, 'app', 'lexvo-windows.exe'), filler('MZWELKO-STANDIN-DUMMY-WINDOWS-INSTALLER\n', 40 * 1024));
console.log('assets written');
