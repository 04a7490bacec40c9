'use strict';
// Starts the stand-in as a child process on free ports with a throw-away data directory.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MAIN = path.join(__dirname, '..', 'src', 'main.js');
const SETTINGS = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'settings.json'), 'utf8'));
const READY = /^WELKO_STANDIN_READY (\{.*\})$/;
// Far beyond any start, however busy the machine: a stand-in silent this long hangs.
const HANG_MS = 10 * 60 * 1000;

// `dataDir` starts it on an existing data directory (which `stop()` then leaves in place);
// `nodeArgs` go to node itself (a smaller heap, say); `launcher` runs node through a command that execs
// it in its place (["prlimit", "--nofile=256:256"], say).
function startServer({ extraArgs = [], settings = null, test = true, host = '127.0.0.1', dataDir: given = null, nodeArgs = [], launcher = [] } = {}) {
  const dataDir = given || fs.mkdtempSync(path.join(os.tmpdir(), 'welko-standin-'));
  const args = [...nodeArgs, MAIN, '--host', host, '--rest-port', '0', '--game-port', '0', '--static-port', '0', '--data-dir', dataDir, ...(test ? ['--test'] : []), ...extraArgs];
  if (settings) {
    const file = path.join(dataDir, `settings-${process.pid}-${Date.now()}.json`);
    fs.writeFileSync(file, JSON.stringify(settings));
    args.push('--settings', file);
  }
  const proc = launcher.length
    ? spawn(launcher[0], [...launcher.slice(1), process.execPath, ...args], { stdio: ['pipe', 'pipe', 'pipe'] })
    : spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    // The ready line comes when the stand-in has read its data folder, which on a busy machine takes
    // many times what it takes on a quiet one (seconds of CPU for a large folder, a minute or more of
    // wall time beside other work). The wait is for the line or the exit; the bound only keeps a
    // stand-in that hangs from hanging the test run (its pipes would keep the test's process alive).
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`no ready line after ${HANG_MS / 1000} s; stderr: ${stderr}`));
    }, HANG_MS);
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`exited early (${code}); stderr: ${stderr}`));
    });
    proc.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (!out.includes('\n')) return;
      clearTimeout(timer);
      const m = READY.exec(line);
      if (!m) {
        reject(new Error(`unexpected first line: ${line}`));
        return;
      }
      const ports = JSON.parse(m[1]);
      const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
      resolve({
        proc,
        ports,
        dataDir,
        firstLine: line,
        stdout: () => out,
        stderr: () => stderr,
        exited,
        rest: `http://127.0.0.1:${ports.rest}`,
        static: `http://127.0.0.1:${ports.static}`,
        game: `http://127.0.0.1:${ports.game}`,
        async stop() {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
          await exited;
          if (!given) fs.rmSync(dataDir, { recursive: true, force: true });
        },
      });
    });
  });
}

// Every request of a test goes on a connection of its own, closed with the reply. A connection kept
// open for the next request races the stand-in's idle timeout (5 s): on a busy machine the test's
// process may read a reply seconds after it was sent and send its next request just as the stand-in
// closes the connection, and fetch does not send it again ("other side closed", EPIPE).
function fetchOnce(url, init = {}) {
  const headers = new Headers(init.headers);
  headers.set('Connection', 'close');
  return globalThis.fetch(url, { ...init, headers });
}

// One request sent from a given local address (fetch cannot choose it).
function viaAddress(url, { method, headers, body, localAddress }, onCookie) {
  const http = require('node:http');
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, localAddress, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        const set = res.headers['set-cookie'];
        onCookie(set && set[0]);
        let data;
        try {
          data = JSON.parse(text);
        } catch {
          data = undefined;
        }
        resolve({ status: res.statusCode, text, data, headers: new Headers(Object.entries(res.headers).map(([k, v]) => [k, [].concat(v).join(', ')])) });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

// A tiny HTTP client with one cookie jar, enough for the session cookie.
function client(base) {
  let cookie = null;
  return {
    get cookie() { return cookie; },
    set cookie(v) { cookie = v; },
    // `localAddress` sends from another loopback address (127.0.0.2, ...), as another machine would.
    async call(method, pathAndQuery, { form, json, raw, headers = {}, localAddress = null } = {}) {
      const h = { ...headers };
      let body;
      if (form) {
        const p = new URLSearchParams();
        for (const [k, v] of Object.entries(form)) for (const x of [].concat(v)) p.append(k, x);
        body = p.toString();
        h['Content-Type'] = 'application/x-www-form-urlencoded';
      } else if (json !== undefined) {
        body = JSON.stringify(json);
        h['Content-Type'] = 'application/json';
      } else if (raw !== undefined) {
        body = raw;
        h['Content-Type'] = 'application/json';
      }
      if (cookie) h.Cookie = cookie;
      if (localAddress) return viaAddress(base + pathAndQuery, { method, headers: h, body, localAddress }, (set) => { if (set) cookie = set.split(';')[0]; });
      const res = await fetchOnce(base + pathAndQuery, { method, headers: h, body });
      const set = res.headers.get('set-cookie');
      if (set) cookie = set.split(';')[0];
      const text = await res.text();
      let data = null;
      try {
        data = JSON.parse(text);
      } catch {
        data = undefined;
      }
      return { status: res.status, text, data, headers: res.headers };
    },
  };
}

async function login(base, email = SETTINGS.demoEmail, password = SETTINGS.demoPassword) {
  const c = client(base);
  const r = await c.call('PUT', '/checkUser.do', { form: { checkBy: 'Email', email, password, clientType: 'Windows', clientVersion: '1.0.0' } });
  if (!r.data || !r.data.success) throw new Error(`login failed: ${r.text}`);
  c.userId = r.data.data.id;
  c.loginReply = r.data.data;
  return c;
}

module.exports = { startServer, client, login, fetch: fetchOnce, SETTINGS };
