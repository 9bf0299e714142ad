'use strict';
// Two processes, each with one module client, talking through the stand-in
// service: plain and encrypted posts reach the other process's callback.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');

const buildDir = process.env.TZ6_BUILD_DIR || path.join(__dirname, '../../build/release');
const peerPath = path.join(buildDir, 'tests/ipc/client/ipc_peer');
const pipeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ipc-client-test-'));
process.env.WINPORT_PIPE_DIR = pipeDir;
process.env.TZ6_PAYLOAD_KEY = crypto.randomBytes(32).toString('hex');

const svc = require('../../tools/service/service');

const CALENDAR = 0x1450000;
const NOTEPAD = 0x1510000;
const MSG = 0x1450099;

// One ipc_peer process: post commands in, "recv" lines out.
class Peer {
  constructor(moduleId, ...msgIds) {
    this.proc = spawn(peerPath, [String(moduleId), ...msgIds.map(String)], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = [];
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  waitLine(pred, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no matching line; got ${JSON.stringify(this.lines)}`)), timeoutMs);
      const check = () => {
        const found = this.lines.find(pred);
        if (found === undefined) return false;
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  post(to, msgId, encrypt, payload) {
    this.proc.stdin.write(`post ${to} ${msgId} ${encrypt ? 1 : 0} ${payload}\n`);
  }

  async quit() {
    this.proc.stdin.end('quit\n');
    await new Promise((resolve) => this.proc.once('exit', resolve));
  }
}

let service;

before(async () => {
  service = await svc.start({ pipeName: 'iQuillonAssistant' });
});

after(async () => {
  await service.stop();
  fs.rmSync(pipeDir, { recursive: true, force: true });
});

const hex = (text) => Buffer.from(text).toString('hex');

// A registration's handshake leaves at once, also when the connect's own
// went out before the client registered.
async function registered(peer, moduleId) {
  await peer.waitLine((l) => l === 'ready');
  return service.waitFor((r) => r.handshake?.pid === peer.proc.pid && r.handshake.modules.includes(moduleId), 5000);
}

test('posts reach a callback in another process, plain and encrypted', async () => {
  const calendar = new Peer(CALENDAR);
  const notepad = new Peer(NOTEPAD, MSG);
  try {
    await registered(calendar, CALENDAR);
    await registered(notepad, NOTEPAD);

    calendar.post(NOTEPAD, MSG, false, 'plain text');
    const plain = await notepad.waitLine((l) => l.startsWith('recv') && l.endsWith(hex('plain text')));
    assert.equal(plain, `recv ${CALENDAR} ${NOTEPAD} ${MSG} 0 ${hex('plain text')}`);

    calendar.post(NOTEPAD, MSG, true, 'secret text');
    const secret = await notepad.waitLine((l) => l.startsWith('recv') && l.endsWith(hex('secret text')));
    assert.equal(secret, `recv ${CALENDAR} ${NOTEPAD} ${MSG} 0 ${hex('secret text')}`);

    // The service saw ciphertext and could read it with the shared key.
    const seen = await service.waitFor((r) => r.packet.encrypted && r.packet.fromModuleId === CALENDAR);
    assert.equal(seen.packet.iv.length, 16);
    assert.equal(seen.packet.msgData.length, 16);
    assert.equal(seen.payload.toString(), 'secret text');
  } finally {
    await calendar.quit();
    await notepad.quit();
  }
});

test('a destroyed client leaves a handshake without its module', async () => {
  const peer = new Peer(0x1460000);
  const pid = peer.proc.pid;
  try {
    await registered(peer, 0x1460000);
    peer.proc.stdin.write('delete\n');
    await peer.waitLine((l) => l === 'deleted');
    const last = await service.waitFor((r) => r.handshake?.pid === pid && r.handshake.modules.length === 0, 5000);
    assert.equal(last.packet.msgData.length, 0);
  } finally {
    await peer.quit();
  }
});
