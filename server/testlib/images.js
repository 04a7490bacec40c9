'use strict';
// Small well-formed pictures for tests, made here rather than stored.
const zlib = require('node:zlib');
const crypto = require('node:crypto');

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB PNG of random pixels, stored without compression, so that its size is about 3 * w * h.
function png(width, height, { level = 0 } = {}) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), crypto.randomBytes(width * 3));
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level })), chunk('IEND', Buffer.alloc(0))]);
}

// Tiny pictures of the other types (made with ImageMagick: 3x2 pixels, a 7x5 progressive JPEG).
const SAMPLES = {
  jpg: '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/wAARCAACAAMDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAGCf/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/AD3VTB3/2Q==',
  progressiveJpg: '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/wgALCAAFAAcBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAB//aAAgBAQAAAAE+/8QAFhAAAwAAAAAAAAAAAAAAAAAAAAYX/9oACAEBAAEFAquxn//EABYQAAMAAAAAAAAAAAAAAAAAAAAyov/aAAgBAQAGPwJrP//EABcQAAMBAAAAAAAAAAAAAAAAAAAB0fD/2gAIAQEAAT8hzaH/2gAIAQEAAAAQ/wD/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/9oACAEBAAE/EAX/2Q==',
  gif: 'R0lGODlhAwACAPAAAACAAAAAACH5BAAAAAAALAAAAAADAAIAAAIChF8AOw==',
  webpLossy: 'UklGRjoAAABXRUJQVlA4IC4AAADQAQCdASoDAAIAAUAmJaACdLoB+AADsAD+82mX/mwIGaH0wf+mkeNI8aR8poAA',
  webpLossless: 'UklGRhwAAABXRUJQVlA4TA8AAAAvAkAAAAdQwIj+ByKi/wEA',
  interlacedPng: 'iVBORw0KGgoAAAANSUhEUgAAAAUAAAADEAAAAAFZynbxAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA6AAAdTAAAOpgAAA6mAAAF3CculE8AAAAAmJLR0T//xSrMc0AAAAHdElNRQfqDA4XBCL2QTljAAAAFUlEQVQI12P4/58BgiCAEcFqYIABAO5bCHsok7DlAAAAJXRFWHRkYXRlOmNyZWF0ZQAyMDI2LTEyLTE0VDIzOjA0OjM0KzAwOjAwE6at6AAAACV0RVh0ZGF0ZTptb2RpZnkAMjAyNi0xMi0xNFQyMzowNDozNCswMDowMGL7FVQAAAAASUVORK5CYII=',
};

module.exports = { png, chunk, SAMPLES: Object.fromEntries(Object.entries(SAMPLES).map(([k, v]) => [k, Buffer.from(v, 'base64')])) };
