'use strict';
// The static web host: version file, update packages, pronunciation sounds and word
// pictures (the seeded ones from static/, uploaded ones from the data directory).
const fs = require('node:fs');
const path = require('node:path');
const { sha256Hex, requestUrl, sendError, HttpError } = require('./util');

const TYPES = {
  '.json': 'application/json; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.apk': 'application/vnd.android.package-archive',
  '.exe': 'application/octet-stream',
};

// Whatever is served is the type it says: a browser must not guess another from the content.
const NOSNIFF = { 'X-Content-Type-Options': 'nosniff' };

// The version file is generated, not stored: its "sha256" must always match the
// package actually served, and tests replace its fields at run time.
class VersionFile {
  constructor(staticDir) {
    this.staticDir = staticDir;
    this.reset();
  }

  packageSha(name) {
    return sha256Hex(fs.readFileSync(path.join(this.staticDir, 'app', name)));
  }

  defaults() {
    return {
      verCode: 1,
      verName: '1.0.0',
      changes: ['首个版本'],
      sha256: this.packageSha('lexvo.apk'),
      sha256Windows: this.packageSha('lexvo-windows.exe'),
    };
  }

  reset() {
    this.text = JSON.stringify([this.defaults()]);
  }

  setFields(fields) {
    this.text = JSON.stringify([{ ...this.defaults(), ...fields }]);
  }

  setText(text) {
    this.text = String(text);
  }
}

function safeJoin(base, rel) {
  const p = path.normalize(path.join(base, rel));
  return p.startsWith(path.normalize(base + path.sep)) ? p : null;
}

function isFile(p) {
  if (!p) return false;
  try {
    return fs.statSync(p).isFile();
  } catch {
    return false;
  }
}

function createStatic({ staticDir, runtime, faults, versionFile, log }) {
  function resolveFile(pathname) {
    if (pathname.startsWith('/img/word/')) {
      const rel = pathname.slice('/img/word/'.length);
      const seeded = safeJoin(path.join(staticDir, 'img', 'word'), rel);
      if (isFile(seeded)) return seeded;
      const uploaded = safeJoin(runtime.uploadDir, rel);
      return isFile(uploaded) ? uploaded : null;
    }
    const p = safeJoin(staticDir, pathname.slice(1));
    return isFile(p) ? p : null;
  }

  function notFound(res) {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8', ...NOSNIFF });
    res.end('Not Found');
  }

  function serveFile(req, res, file) {
    let fd;
    let size;
    try {
      fd = fs.openSync(file, 'r');
      size = fs.fstatSync(fd).size;
    } catch {
      if (fd !== undefined) fs.closeSync(fd);
      notFound(res);
      return;
    }
    // The type is the file's own (an uploaded picture was checked to be one of its type):
    // a browser must not guess another from the content.
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
      'Content-Length': size,
      ...NOSNIFF,
    });
    if (req.method === 'HEAD') {
      fs.closeSync(fd);
      res.end();
      return;
    }
    // The file is open: deleting it now (a picture removed by its author) does not cut
    // the transfer short; any read failure ends this one reply, never the process.
    const stream = fs.createReadStream(null, { fd, autoClose: true });
    stream.on('error', () => res.destroy());
    res.on('close', () => stream.destroy());
    stream.pipe(res);
  }

  async function handle(req, res) {
    try {
      const url = requestUrl(req);
      let pathname;
      try {
        pathname = decodeURIComponent(url.pathname);
      } catch {
        notFound(res);
        return;
      }
      if (runtime.verbose) log(`STATIC ${req.method} ${pathname}`);
      if (await faults.intercept(req, res, url.pathname)) return;
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405, { Allow: 'GET, HEAD', ...NOSNIFF });
        res.end();
        return;
      }
      if (pathname === '/app/ver.json') {
        const body = Buffer.from(versionFile.text, 'utf8');
        res.writeHead(200, { 'Content-Type': TYPES['.json'], 'Content-Length': body.length, 'Cache-Control': 'no-store', ...NOSNIFF });
        res.end(req.method === 'HEAD' ? undefined : body);
        return;
      }
      const file = pathname.includes('\0') ? null : resolveFile(pathname);
      if (!file) {
        notFound(res);
        return;
      }
      serveFile(req, res, file);
    } catch (e) {
      if (e instanceof HttpError) {
        sendError(res, e);
        return;
      }
      log(`STATIC ${req.method} failed: ${e && e.stack ? e.stack : e}`);
      sendError(res, e);
    }
  }

  return { handle };
}

module.exports = { createStatic, VersionFile };
