'use strict';
// The static web host: version file, update packages, pronunciation sounds and word
// pictures (the seeded ones from static/, uploaded ones from the data directory).
const fs = require('node:fs');
const path = require('node:path');
const { sha256Hex } = require('./util');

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

function createStatic({ staticDir, runtime, faults, controls, versionFile, log }) {
  function resolveFile(pathname) {
    if (pathname.startsWith('/img/word/')) {
      const rel = pathname.slice('/img/word/'.length);
      const seeded = safeJoin(path.join(staticDir, 'img', 'word'), rel);
      if (seeded && fs.existsSync(seeded) && fs.statSync(seeded).isFile()) return seeded;
      const uploaded = safeJoin(runtime.uploadDir, rel);
      if (uploaded && fs.existsSync(uploaded) && fs.statSync(uploaded).isFile()) return uploaded;
      return null;
    }
    const p = safeJoin(staticDir, pathname.slice(1));
    return p && fs.existsSync(p) && fs.statSync(p).isFile() ? p : null;
  }

  function notFound(res) {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('Not Found');
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    let pathname;
    try {
      pathname = decodeURIComponent(url.pathname);
    } catch {
      notFound(res);
      return;
    }
    if (runtime.verbose) log(`STATIC ${req.method} ${pathname}`);
    if (pathname.startsWith('/__test/')) {
      await controls.handle(req, res, url);
      return;
    }
    if (await faults.intercept(req, res, url.pathname)) return;
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' });
      res.end();
      return;
    }
    if (pathname === '/app/ver.json') {
      const body = Buffer.from(versionFile.text, 'utf8');
      res.writeHead(200, { 'Content-Type': TYPES['.json'], 'Content-Length': body.length, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    const file = resolveFile(pathname);
    if (!file) {
      notFound(res);
      return;
    }
    const size = fs.statSync(file).size;
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream', 'Content-Length': size });
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    fs.createReadStream(file).pipe(res);
  }

  return { handle };
}

module.exports = { createStatic, VersionFile };
