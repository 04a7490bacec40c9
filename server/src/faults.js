'use strict';
// Injected misbehaviour for tests: a path can be made to answer with an error status,
// with broken JSON, with a success that carries any data, late, or never. Shared by the REST side and the static host.
const { sendJson, fail } = require('./util');

const STATUS_TEXT = { 401: '用户未登录或会话已过期', 403: '没有权限', 404: '资源不存在', 500: '服务器内部错误', 502: '网关错误', 503: '服务暂不可用' };

class Faults {
  constructor() {
    this.byPath = new Map();
    this.held = new Set();
  }

  set(rule) {
    if (!rule || typeof rule.path !== 'string' || !rule.path.startsWith('/')) throw new Error('path must start with "/"');
    const f = {
      path: rule.path,
      status: rule.status !== undefined && rule.status !== null ? Number(rule.status) : null,
      malformed: !!rule.malformed,
      stall: !!rule.stall,
      delayMs: rule.delayMs ? Math.max(0, Number(rule.delayMs)) : 0,
      times: rule.times !== undefined && rule.times !== null ? Math.max(1, Number(rule.times)) : null,
      // A reply that says success but carries this as its data (null included): a lying back end.
      reply: Object.prototype.hasOwnProperty.call(rule, 'data') ? { data: rule.data } : null,
    };
    if (f.status !== null && !(f.status >= 100 && f.status <= 599)) throw new Error('status must be an HTTP status');
    if (!f.stall && !f.malformed && f.status === null && !f.delayMs && !f.reply) throw new Error('give one of status, malformed, stall, delayMs, data');
    this.byPath.set(f.path, f);
    return f;
  }

  clear(path) {
    if (path) this.byPath.delete(path);
    else this.byPath.clear();
  }

  list() {
    return [...this.byPath.values()];
  }

  // Releases every request held by a stall (at reset and shutdown).
  releaseHeld() {
    for (const res of this.held) res.destroy();
    this.held.clear();
  }

  // Returns true when the fault answered (or swallowed) the request; false lets the
  // normal handler answer, possibly after the injected delay.
  async intercept(req, res, pathname) {
    const f = this.byPath.get(pathname);
    if (!f) return false;
    if (f.times !== null) {
      f.times -= 1;
      if (f.times <= 0) this.byPath.delete(pathname);
    }
    if (f.delayMs) {
      await new Promise((resolve) => {
        const t = setTimeout(resolve, f.delayMs);
        res.on('close', () => {
          clearTimeout(t);
          resolve();
        });
      });
      if (res.destroyed || res.writableEnded) return true;
    }
    if (f.stall) {
      this.held.add(res);
      res.on('close', () => this.held.delete(res));
      return true;
    }
    if (f.status !== null) {
      sendJson(res, f.status, fail(String(f.status), STATUS_TEXT[f.status] || `HTTP ${f.status}`));
      return true;
    }
    if (f.reply) {
      sendJson(res, 200, { code: 'SUCCESS', msg: '成功', success: true, data: f.reply.data });
      return true;
    }
    if (f.malformed) {
      const text = '{"code":"SUCCESS","msg":"成功","success":tr';
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text), 'X-Content-Type-Options': 'nosniff' });
      res.end(text);
      return true;
    }
    return false;
  }
}

module.exports = { Faults };
