'use strict';
// Starts the stand-in as a child process on free ports with a throw-away data directory.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MAIN = path.join(__dirname, '..', 'src', 'main.js');
const SETTINGS = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'settings.json'), 'utf8'));
const READY = /^WELKO_STANDIN_READY (\{.*\})$/;

function startServer({ extraArgs = [], settings = null, test = true, host = '127.0.0.1' } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'welko-standin-'));
  const args = [MAIN, '--host', host, '--rest-port', '0', '--game-port', '0', '--static-port', '0', '--data-dir', dataDir, ...(test ? ['--test'] : []), ...extraArgs];
  if (settings) {
    const file = path.join(dataDir, 'settings.json');
    fs.writeFileSync(file, JSON.stringify(settings));
    args.push('--settings', file);
  }
  const proc = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no ready line; stderr: ${stderr}`)), 10000);
    proc.once('exit', (code) => reject(new Error(`exited early (${code}); stderr: ${stderr}`)));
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
        exited,
        rest: `http://127.0.0.1:${ports.rest}`,
        static: `http://127.0.0.1:${ports.static}`,
        game: `http://127.0.0.1:${ports.game}`,
        async stop() {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
          await exited;
          fs.rmSync(dataDir, { recursive: true, force: true });
        },
      });
    });
  });
}

// A tiny HTTP client with one cookie jar, enough for the session cookie.
function client(base) {
  let cookie = null;
  return {
    get cookie() { return cookie; },
    set cookie(v) { cookie = v; },
    async call(method, pathAndQuery, { form, json, raw, headers = {} } = {}) {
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
      const res = await fetch(base + pathAndQuery, { method, headers: h, body });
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

module.exports = { startServer, client, login, SETTINGS };
