'use strict';
// The picture check itself: what it costs the stand-in while it runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { imageKindOf } = require('../src/images');
const { chunk } = require('../testlib/images');

// A PNG of zero pixels (compresses to almost nothing) whose pixel data inflates to `rowBytes * h`.
function zeroPng(width, height, { depth = 8, color = 2 } = {}) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = depth;
  ihdr[9] = color;
  const channels = { 0: 1, 2: 3, 6: 4 }[color];
  const raw = Buffer.alloc(height * (1 + Math.ceil((width * depth * channels) / 8)));
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

test('a large picture is inflated beside the event loop, which keeps turning while it is checked', async () => {
  const big = zeroPng(4096, 4096); // 48 MB of pixel data in a few tens of kilobytes
  let turns = 0;
  const timer = setInterval(() => { turns += 1; }, 1);
  try {
    assert.equal(await imageKindOf(big), 'png');
  } finally {
    clearInterval(timer);
  }
  // Inflated on the event loop in one piece, the check ended before a timer could fire.
  assert.ok(turns > 0, 'the event loop stood still while the picture was inflated');
});

test('dimensions no word picture needs are refused from the header, whatever the pixel data holds', async () => {
  // 8192 x 8192 of 16-bit RGBA announces 512 MB of pixels; its data here is a mere placeholder.
  const header = Buffer.alloc(13);
  header.writeUInt32BE(8192, 0);
  header.writeUInt32BE(8192, 4);
  header[8] = 16;
  header[9] = 6;
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const huge = Buffer.concat([sig, chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(Buffer.alloc(1024))), chunk('IEND', Buffer.alloc(0))]);
  for (const [name, buf] of [['8192 x 8192', huge], ['4097 x 1', zeroPng(4097, 1)], ['1 x 4097', zeroPng(1, 4097)]]) {
    assert.equal(await imageKindOf(buf), null, name);
  }
  assert.equal(await imageKindOf(zeroPng(4096, 2)), 'png');
});
