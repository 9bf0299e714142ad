'use strict';
// The stand-in service, driven by plain socket clients that speak the frame
// format.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const pipeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'service-test-'));
process.env.WINPORT_PIPE_DIR = pipeDir;
const KEY = crypto.randomBytes(32);
process.env.TZ6_PAYLOAD_KEY = KEY.toString('hex');

const svc = require('../../tools/service/service');
const {
  SERVICE_MODULE_ID, MSG_UPDATE_PID_MID, MSG_TYPE_PUBLISH, MODULE_OFFLINE, MSG_SYNC_REPLY,
  CLOUD_SYNC_MODULE_ID, OFFICE_SERVICE_MODULE_ID, MSG_GET_SWITCH_STATE_BY_APP_NAME,
} = svc;

const CALENDAR = 0x1450000;
const NOTEPAD = 0x1510000;
const OTHER = 0x2220000;

let service;
const logLines = [];
let pipeCount = 0;

before(async () => {
  service = await svc.start({ pipeName: `ServiceTest${process.pid}`, log: (l) => logLines.push(l) });
});

after(async () => {
  await service.stop();
  fs.rmSync(pipeDir, { recursive: true, force: true });
});

// A process on the pipe: writes frames, collects the bodies it receives.
class Client {
  static async connect(modules = [], pid = 1000 + Math.floor(Math.random() * 1e6), address = service.address) {
    const c = new Client(address);
    await new Promise((resolve, reject) => {
      c.socket.once('connect', resolve);
      c.socket.once('error', reject);
    });
    if (modules !== null) await c.handshake(pid, modules);
    return c;
  }

  constructor(address) {
    this.socket = net.connect(address);
    this.cutter = new svc.FrameCutter();
    this.received = [];
    this.waiters = [];
    this.socket.on('data', (chunk) => {
      for (const ev of this.cutter.push(chunk)) {
        this.received.push(svc.decodePacket(ev.body));
        this.waiters = this.waiters.filter((w) => !w());
      }
    });
  }

  send(fields) {
    this.socket.write(svc.frame({ reserved: -1, msgType: -1, ...fields }));
  }

  async handshake(pid, modules) {
    const conns = service.connections.length;
    this.socket.write(svc.frame({
      toModuleId: SERVICE_MODULE_ID, fromModuleId: pid, msgId: MSG_UPDATE_PID_MID,
      msgData: modules.map((m) => `${m} `).join(''),
    }));
    const rec = await service.waitFor((r) => r.handshake && r.connection.pid === pid &&
      r.handshake.modules.join() === modules.join());
    assert.ok(service.connections.length >= conns);
    this.connection = rec.connection;
  }

  next(predicate = () => true, timeoutMs = 2000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = this.received.findIndex(predicate);
        if (i < 0) return false;
        clearTimeout(timer);
        resolve(this.received.splice(i, 1)[0]);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error('no matching frame'));
      }, timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }

  close() {
    return new Promise((resolve) => {
      this.socket.once('close', resolve);
      this.socket.end();
    });
  }
}

// Sends a marker from `from` to `to`'s module and waits for it there, so that
// everything `to` should have got before it has arrived.
async function sync(from, to, toModule) {
  const tag = `sync-${++pipeCount}`;
  from.send({ toModuleId: toModule, msgId: 0x99, msgData: tag });
  await to.next((p) => p.msgData.toString() === tag);
}

async function logged(pattern, from = 0) {
  for (let i = 0; i < 200; i++) {
    if (logLines.slice(from).some((l) => pattern.test(l))) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail(`no log line matching ${pattern}`);
}

function headerFor(body, { bodyCrc = svc.crc32(body), length = body.length } = {}) {
  const h = Buffer.alloc(16);
  h.writeUInt32BE(length, 0);
  h.writeUInt32BE(bodyCrc, 8);
  h.writeUInt32BE(svc.crc32(h.subarray(0, 12)), 12);
  return h;
}

test('crc32 is zlib\'s', () => {
  assert.equal(svc.crc32(Buffer.from('123456789')), 0xcbf43926);
  assert.equal(svc.crc32(Buffer.alloc(0)), 0);
});

test('a handshake encodes every field big-endian in wire order, framed with both CRCs', () => {
  const body = svc.encodePacket({
    toModuleId: SERVICE_MODULE_ID, fromModuleId: 4660, msgId: MSG_UPDATE_PID_MID, msgData: '21299200 ',
  });
  const expected = Buffer.from(
    '00010000' + '00001234' + '00010001' + '00000000' + '00000000' + '00000000' + '00000000' +
    '00000000' + '00000009' + Buffer.from('21299200 ').toString('hex') + '00000000' + '00000000', 'hex');
  assert.deepEqual(body, expected);
  assert.equal(body.length, 53);
  const f = svc.frame(body);
  assert.equal(f.subarray(0, 8).toString('hex'), '0000003500000000');
  assert.equal(f.readUInt32BE(8), svc.crc32(body));
  assert.equal(f.readUInt32BE(12), svc.crc32(f.subarray(0, 12)));
  assert.equal(svc.frame(svc.encodePacket({})).length, 60);
});

test('decodePacket reads odd bodies as the client does', () => {
  const int = (v) => { const b = Buffer.alloc(4); b.writeInt32BE(v); return b; };
  const head = Buffer.concat([1, 2, 3, 4, 5, 6].map(int));
  const cases = [
    {
      name: 'encrypted word 2 is true',
      body: Buffer.concat([head, int(2), int(0), int(0), int(0), int(0)]),
      want: { encrypted: true, msgData: '', extValue: 0 },
    },
    {
      name: 'negative length is empty and the next field follows it',
      body: Buffer.concat([head, int(0), int(-5), int(3), Buffer.from('abc'), int(0), int(7)]),
      want: { encrypted: false, iv: '', msgData: 'abc', extValue: 7 },
    },
    {
      name: 'length past the end takes what remains',
      body: Buffer.concat([head, int(0), int(0), int(100), Buffer.from('xyz')]),
      want: { msgData: 'xyz', extData: '', extValue: 0 },
    },
  ];
  for (const c of cases) {
    const p = svc.decodePacket(c.body);
    assert.deepEqual([p.toModuleId, p.fromModuleId, p.msgId, p.msgType, p.reserved, p.uniqId],
      [1, 2, 3, 4, 5, 6], c.name);
    for (const [k, v] of Object.entries(c.want)) {
      assert.deepEqual(Buffer.isBuffer(p[k]) ? p[k].toString() : p[k], v, `${c.name}: ${k}`);
    }
  }
});

test('handshake registers the listed modules and a later one replaces them', async () => {
  const a = await Client.connect([CALENDAR, NOTEPAD], 4660);
  assert.equal(a.connection.pid, 4660);
  assert.deepEqual(a.connection.modules, [CALENDAR, NOTEPAD]);
  assert.ok(logLines.some((l) => l.includes('handshake') && l.includes('0x1450000, 0x1510000')));
  await a.handshake(4660, []);
  assert.deepEqual(a.connection.modules, []);
  await a.close();
});

test('messages go to the connection whose handshake lists the destination', async () => {
  const a = await Client.connect([CALENDAR]);
  const b = await Client.connect([NOTEPAD]);
  a.send({ toModuleId: NOTEPAD, msgId: 0x1450011, uniqId: 9, msgData: 'hi\0there' });
  const got = await b.next();
  assert.deepEqual([got.toModuleId, got.fromModuleId, got.msgId, got.uniqId, got.msgData.toString()],
    [NOTEPAD, 0, 0x1450011, 9, 'hi\0there']);
  assert.ok(logLines.some((l) => l.includes('to=0x1510000 msgId=0x1450011') && l.includes('"hi\\x00there"')));

  // A process that lists a service module takes its messages over from the canned replies.
  await b.handshake(b.connection.pid, [NOTEPAD, CLOUD_SYNC_MODULE_ID]);
  a.send({ toModuleId: CLOUD_SYNC_MODULE_ID, fromModuleId: CALENDAR, msgId: MSG_GET_SWITCH_STATE_BY_APP_NAME });
  assert.equal((await b.next()).msgId, MSG_GET_SWITCH_STATE_BY_APP_NAME);

  a.send({ toModuleId: OTHER, msgId: 0x42 });
  await service.waitFor((r) => r.packet.toModuleId === OTHER);
  assert.ok(logLines.some((l) => l.includes('no connection lists module 0x2220000')));
  await sync(a, b, NOTEPAD);
  assert.equal(a.received.length + b.received.length, 0);
  await Promise.all([a.close(), b.close()]);
});

test('broadcast and publish messages reach every other connection', async () => {
  const a = await Client.connect([CALENDAR]);
  const b = await Client.connect([NOTEPAD]);
  const c = await Client.connect([OTHER]);
  const cases = [
    { name: 'broadcast', toModuleId: 0, msgType: -1 },
    { name: 'publish', toModuleId: NOTEPAD, msgType: MSG_TYPE_PUBLISH },
  ];
  for (const k of cases) {
    a.send({ toModuleId: k.toModuleId, msgType: k.msgType, msgId: 0x77, msgData: k.name });
    for (const peer of [b, c]) assert.equal((await peer.next()).msgData.toString(), k.name);
  }
  await sync(b, a, CALENDAR);
  assert.equal(a.received.length, 0, 'the sender gets nothing back');
  await Promise.all([a.close(), b.close(), c.close()]);
});

test('a frame with a bad body CRC is logged and dropped', async () => {
  const a = await Client.connect([CALENDAR]);
  const b = await Client.connect([NOTEPAD]);
  const body = svc.encodePacket({ toModuleId: NOTEPAD, msgId: 0x55, msgData: 'corrupt' });
  a.socket.write(Buffer.concat([headerFor(body, { bodyCrc: (svc.crc32(body) ^ 1) >>> 0 }), body]));
  const rec = await service.waitFor((r) => r.packet.msgId === 0x55);
  assert.equal(rec.bodyCrcOk, false);
  assert.ok(logLines.some((l) => l.includes('bad body CRC')));
  await sync(a, b, NOTEPAD);
  assert.equal(b.received.length, 0);
  await Promise.all([a.close(), b.close()]);
});

test('a bad header discards the buffered bytes and the connection stays', async () => {
  const body = svc.encodePacket({ toModuleId: NOTEPAD, msgId: 0x66, msgData: 'lost' });
  const cases = [
    { name: 'bad header CRC', header: (() => { const h = headerFor(body); h[13] ^= 0xff; return h; })(), log: /bad header CRC; discarded/ },
    { name: 'body too long', header: headerFor(body, { length: svc.MAX_FRAME_BODY_SIZE + 1 }), log: /exceeds.*discarded/ },
  ];
  for (const k of cases) {
    const a = await Client.connect([CALENDAR]);
    const b = await Client.connect([NOTEPAD]);
    const before = logLines.length;
    // The valid frame after the bad header in the same write is lost with it.
    a.socket.write(Buffer.concat([k.header, body, svc.frame(body)]));
    await logged(k.log, before);
    await sync(a, b, NOTEPAD);
    assert.equal(b.received.length, 0, k.name);
    assert.ok(service.connections.includes(a.connection), k.name);
    await Promise.all([a.close(), b.close()]);
  }
});

test('frames split across writes and several frames in one write are all cut', async () => {
  const a = await Client.connect([CALENDAR]);
  const b = await Client.connect([NOTEPAD]);
  const frames = ['one', 'two', 'x'.repeat(5000)].map((t) => svc.frame({ toModuleId: NOTEPAD, msgId: 0x11, msgData: t }));
  a.socket.write(Buffer.concat(frames));
  const split = svc.frame({ toModuleId: NOTEPAD, msgId: 0x11, msgData: 'split' });
  for (let i = 0; i < split.length; i += 7) {
    a.socket.write(split.subarray(i, i + 7));
    await new Promise((r) => setTimeout(r, 1));
  }
  const texts = [];
  for (let i = 0; i < 4; i++) texts.push((await b.next()).msgData.toString());
  assert.deepEqual(texts, ['one', 'two', 'x'.repeat(5000), 'split']);
  await Promise.all([a.close(), b.close()]);
});

test('a closed connection\'s modules are announced offline to the others', async () => {
  for (const how of ['client closes', 'service drops']) {
    const a = await Client.connect([CALENDAR, NOTEPAD]);
    const b = await Client.connect([OTHER]);
    if (how === 'client closes') await a.close();
    else await service.dropConnection(a.connection);
    const notices = [await b.next(), await b.next()];
    for (const n of notices) {
      assert.deepEqual([n.fromModuleId, n.msgId, n.msgType, n.msgData.length], [SERVICE_MODULE_ID, MODULE_OFFLINE, MSG_TYPE_PUBLISH, 4], how);
    }
    assert.deepEqual(notices.map((n) => n.msgData.readInt32LE(0)), [CALENDAR, NOTEPAD], how);
    await b.close();
  }
});

test('service modules answer from the canned replies', async () => {
  const a = await Client.connect([CALENDAR]);
  const cases = [
    { state: true, to: CLOUD_SYNC_MODULE_ID, msgId: MSG_GET_SWITCH_STATE_BY_APP_NAME, data: 'notepad\0', uniqId: 77, reply: MSG_SYNC_REPLY, text: '1' },
    { state: false, to: CLOUD_SYNC_MODULE_ID, msgId: MSG_GET_SWITCH_STATE_BY_APP_NAME, data: '\0', uniqId: 0, reply: MSG_SYNC_REPLY, text: '0' },
    { state: false, to: OFFICE_SERVICE_MODULE_ID, msgId: 0x1440010, data: 'echo me', uniqId: 3, reply: 0x1440010, text: 'echo me' },
    { state: false, to: OFFICE_SERVICE_MODULE_ID, msgId: 0x1450011, data: '', uniqId: 0, reply: 0x1450012, text: '{}' },
  ];
  for (const k of cases) {
    service.setSwitchState(k.state);
    a.send({ toModuleId: k.to, fromModuleId: CALENDAR, msgId: k.msgId, uniqId: k.uniqId, msgData: k.data });
    const r = await a.next();
    assert.deepEqual([r.toModuleId, r.fromModuleId, r.msgId, r.uniqId, r.msgData.toString()],
      [CALENDAR, k.to, k.reply, k.uniqId, k.text], `${k.msgId.toString(16)} ${k.text}`);
  }
  a.send({ toModuleId: SERVICE_MODULE_ID, fromModuleId: CALENDAR, msgId: 0x12345 });
  await service.waitFor((r) => r.packet.msgId === 0x12345);
  assert.ok(logLines.some((l) => l.includes('has no reply to msgId 0x12345')));
  await a.close();
});

// A DataReport record as the addon writes it.
function reportRecord({ type = 6, eventId = '', time = '', infos = [] }) {
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
  const str = (t) => { const b = Buffer.from(t, 'utf8'); return Buffer.concat([u32(b.length), b]); };
  return Buffer.concat([u32(1), u32(type), str(eventId), u32(0), u32(0), str(time), str(''),
    u32(infos.length), ...infos.flatMap(([i, t]) => [u32(i), str(t)]), str('')]);
}

test('a DataReport record is decoded, printed and answered with nothing', async () => {
  const a = await Client.connect([CALENDAR]);
  const good = reportRecord({ type: 9, eventId: '9001', time: '20261227190512', infos: [[-1, 'first'], [0, 'Grüße']] });
  const cases = [
    { data: good, report: { reportType: 9, eventId: '9001', reservedList1: [], reservedList2: [], reportTime: '20261227190512', reservedText1: '', infos: [[-1, 'first'], [0, 'Grüße']], reservedText2: '' },
      line: /data report: type 9 event "9001" time 20261227190512 infos \{-1: "first", 0: "Grüße"\}/ },
    { data: good.subarray(0, good.length - 2), error: /ends inside a count/ },
    { data: Buffer.concat([good, Buffer.from([0])]), error: /1 bytes after the record/ },
    { data: reportRecord({ eventId: 'x' }).fill(2, 0, 1), error: /leading word 2/ },
  ];
  for (const [n, k] of cases.entries()) {
    const from = logLines.length;
    a.send({ toModuleId: svc.DATA_REPORT_MODULE_ID, fromModuleId: CALENDAR, msgId: svc.MSG_DATA_REPORT, uniqId: 500 + n, msgData: k.data });
    const rec = await service.waitFor((r) => r.packet.uniqId === 500 + n && r.dataReport);
    if (k.report) {
      assert.deepEqual(rec.dataReport, k.report);
      await logged(k.line, from);
    } else {
      assert.match(rec.dataReport.error, k.error);
      await logged(/data report unreadable/, from);
    }
    await logged(/service module 0x30000 takes msgId 0x3000e; no reply/, from);
  }
  await sync(a, a, CALENDAR);
  assert.equal(a.received.filter((p) => p.fromModuleId === svc.DATA_REPORT_MODULE_ID).length, 0);
  await a.close();
});

test('registry requests are answered from the service\'s own store', async () => {
  const a = await Client.connect([CALENDAR]);
  const ask = async (msgId, json, uniqId) => {
    const text = typeof json === 'string' ? json : JSON.stringify(json);
    a.send({ toModuleId: OFFICE_SERVICE_MODULE_ID, fromModuleId: CALENDAR, msgId, uniqId, msgData: `${text}\0` });
    const r = await a.next((p) => p.uniqId === uniqId);
    assert.equal(r.toModuleId, CALENDAR);
    return [r.msgId, r.msgData.toString()];
  };
  const where = { key: 'Mode', keyPath: '\\Software\\Demo', rootName: 'HKEY_CURRENT_USER' };
  const GET = svc.MSG_GET_REGISTRY_VALUE_REQUEST;
  const SET = svc.MSG_SET_REGISTRY_VALUE_REQUEST;
  const cases = [
    [GET, where, svc.MSG_GET_REG_RSP, '{"resultCode":false,"type":"REG_DWORD","value":0}'],
    [SET, { ...where, type: 'REG_DWORD', value: -1 }, svc.MSG_SET_REG_RSP, '{"resultCode":true}'],
    [GET, where, svc.MSG_GET_REG_RSP, '{"resultCode":true,"type":"REG_DWORD","value":-1}'],
    // The registry's matching: letter case and a leading backslash do not matter.
    [GET, { key: 'MODE', keyPath: 'software\\demo', rootName: 'hkey_current_user' }, svc.MSG_GET_REG_RSP, '{"resultCode":true,"type":"REG_DWORD","value":-1}'],
    [SET, { ...where, type: 'REG_SZ', value: 'dark' }, svc.MSG_SET_REG_RSP, '{"resultCode":true}'],
    [GET, where, svc.MSG_GET_REG_RSP, '{"resultCode":true,"type":"REG_SZ","value":"dark"}'],
    [SET, { ...where, type: 'REG_MULTI_SZ', value: 'x' }, svc.MSG_SET_REG_RSP, '{"resultCode":false}'],
    [SET, { ...where, type: 'REG_DWORD', value: 'x' }, svc.MSG_SET_REG_RSP, '{"resultCode":false}'],
    [SET, '{"key":', svc.MSG_SET_REG_RSP, '{"resultCode":false}'],
    [GET, { key: 'Mode' }, svc.MSG_GET_REG_RSP, '{"resultCode":false,"type":"REG_DWORD","value":0}'],
    [GET, where, svc.MSG_GET_REG_RSP, '{"resultCode":true,"type":"REG_SZ","value":"dark"}'],
  ];
  for (const [n, [msgId, json, reply, text]] of cases.entries()) {
    assert.deepEqual(await ask(msgId, json, 600 + n), [reply, text], `case ${n}`);
  }
  await a.close();
});

test('a test can set how the switch-state query is met', async () => {
  const a = await Client.connect([CALENDAR]);
  const b = await Client.connect([OTHER]);
  const query = { toModuleId: CLOUD_SYNC_MODULE_ID, fromModuleId: CALENDAR, msgId: MSG_GET_SWITCH_STATE_BY_APP_NAME, msgData: 'calendar\0' };
  const answers = ['', '2', '10', 'true', '0\0', Buffer.from([0x31, 0xff])];
  for (const answer of answers) {
    service.setSwitchReply({ answer });
    a.send({ ...query, uniqId: 9 });
    const r = await a.next();
    assert.deepEqual([r.toModuleId, r.fromModuleId, r.msgId, r.uniqId, r.msgData], [CALENDAR, CLOUD_SYNC_MODULE_ID, MSG_SYNC_REPLY, 9, Buffer.from(answer)]);
  }

  // Offline: the asker alone hears that the cloud-sync module went, after the delay.
  service.setSwitchReply({ offline: true, delayMs: 100 });
  const sent = Date.now();
  a.send(query);
  const n = await a.next();
  assert.ok(Date.now() - sent >= 90);
  assert.deepEqual([n.fromModuleId, n.toModuleId, n.msgId, n.msgType, n.msgData.readInt32LE(0)],
    [SERVICE_MODULE_ID, 0, MODULE_OFFLINE, MSG_TYPE_PUBLISH, CLOUD_SYNC_MODULE_ID]);

  service.setSwitchReply({ silent: true });
  a.send({ ...query, msgData: 'silent\0' });
  await service.waitFor((r) => r.packet.msgData.toString() === 'silent\0');
  await assert.rejects(a.next(() => true, 300));

  // Default restored.
  service.setSwitchReply(null);
  service.setSwitchState(false);
  a.send(query);
  assert.equal((await a.next()).msgData.toString(), '0');
  await assert.rejects(b.next(() => true, 100), 'nothing reached the other connection');

  service.setSwitchReply({ drop: true });
  const closed = new Promise((resolve) => a.socket.once('close', resolve));
  a.send(query);
  await closed;
  service.setSwitchReply(null);
  service.setSwitchState(true);
  await b.close();
});

test('in a worker thread the service answers while this thread is blocked', async () => {
  const { startInWorker } = require('../../tools/service/worker');
  const name = `Worker${process.pid}`;
  const w = await startInWorker({ pipeName: name, listen: false });
  assert.equal(await w.listening(), false);
  await w.setSwitchReply({ answer: 'on' });
  await w.pause(300);  // not listening yet: starts in 300 ms
  // Blocks this thread past the start; the service comes up regardless.
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 500);
  assert.equal(await w.listening(), true);

  const a = await Client.connect(null, 1, svc.pipePath(name));
  a.send({ toModuleId: CLOUD_SYNC_MODULE_ID, fromModuleId: CALENDAR, msgId: MSG_GET_SWITCH_STATE_BY_APP_NAME, uniqId: 4, msgData: 'x\0' });
  const r = await a.next();
  assert.deepEqual([r.msgId, r.uniqId, r.msgData.toString()], [MSG_SYNC_REPLY, 4, 'on'], 'settings outlive a restart');
  const [rec] = (await w.messages()).filter((m) => m.packet.msgId === MSG_GET_SWITCH_STATE_BY_APP_NAME);
  assert.ok(Buffer.isBuffer(rec.packet.msgData));
  assert.equal(rec.packet.msgData.toString(), 'x\0');

  const closed = new Promise((resolve) => a.socket.once('close', resolve));
  await w.pause(100);
  await closed;
  assert.equal(await w.listening(), false);
  await w.stop();
});

function encrypt(text, key = KEY) {
  const iv = crypto.randomBytes(16);
  const c = crypto.createCipheriv('aes-256-cbc', key, iv);
  return { iv, msgData: Buffer.concat([c.update(text), c.final()]), encrypted: true };
}

// Under another key; CBC's padding check passes by chance for about one key in
// 256, so draw until the service's key really cannot read it.
function encryptUnreadable(text) {
  for (;;) {
    const sent = encrypt(text, crypto.randomBytes(32));
    const d = crypto.createDecipheriv('aes-256-cbc', KEY, sent.iv);
    try {
      Buffer.concat([d.update(sent.msgData), d.final()]);
    } catch {
      return sent;
    }
  }
}

test('encrypted payloads are decrypted with the key and the key is never logged', async () => {
  const a = await Client.connect([CALENDAR]);
  const b = await Client.connect([NOTEPAD]);
  a.send({ toModuleId: NOTEPAD, msgId: 0x31, ...encrypt('secret post') });
  const rec = await service.waitFor((r) => r.packet.msgId === 0x31);
  assert.equal(rec.payload.toString(), 'secret post');
  assert.ok(logLines.some((l) => l.includes('decrypted len=11 "secret post"')));
  const forwarded = await b.next();
  assert.equal(forwarded.encrypted, true, 'forwarded as it came');

  a.send({ toModuleId: NOTEPAD, msgId: 0x32, ...encryptUnreadable('wrong key') });
  const bad = await service.waitFor((r) => r.packet.msgId === 0x32);
  assert.equal(bad.payload, null);
  assert.match(bad.decryptError, /cannot decrypt/);

  // Sent encrypted with a fresh IV each time.
  assert.ok(service.sendMessage(NOTEPAD, { toModuleId: NOTEPAD, msgId: 0x33, msgData: 'to you', encrypt: true }));
  assert.ok(service.sendMessage(b.connection, { toModuleId: NOTEPAD, msgId: 0x33, msgData: 'to you', encrypt: true }));
  const ivs = [];
  for (let i = 0; i < 2; i++) {
    const p = await b.next((x) => x.msgId === 0x33);
    assert.equal(p.encrypted, true);
    const d = crypto.createDecipheriv('aes-256-cbc', KEY, p.iv);
    assert.equal(Buffer.concat([d.update(p.msgData), d.final()]).toString(), 'to you');
    ivs.push(p.iv.toString('hex'));
  }
  assert.notEqual(ivs[0], ivs[1]);

  const keyHex = KEY.toString('hex');
  assert.ok(!logLines.some((l) => l.toLowerCase().includes(keyHex)));
  await Promise.all([a.close(), b.close()]);
});

test('without a usable key encrypted payloads are logged as undecryptable', async () => {
  const good = process.env.TZ6_PAYLOAD_KEY;
  const bogus = 'z'.repeat(64);
  for (const value of [undefined, bogus]) {
    if (value === undefined) delete process.env.TZ6_PAYLOAD_KEY;
    else process.env.TZ6_PAYLOAD_KEY = value;
    const lines = [];
    const s = await svc.start({ pipeName: `NoKey${process.pid}`, log: (l) => lines.push(l) });
    process.env.TZ6_PAYLOAD_KEY = good;
    const a = await new Promise((resolve) => { const c = net.connect(s.address, () => resolve(c)); });
    a.write(svc.frame({ toModuleId: OTHER, msgId: 0x34, ...encrypt('hidden') }));
    const rec = await s.waitFor((r) => r.packet.msgId === 0x34);
    assert.equal(rec.payload, null);
    assert.match(rec.decryptError, value ? /malformed/ : /not set/);
    assert.equal(s.sendMessage(OTHER, { msgData: 'x', encrypt: true }), false);
    assert.ok(!lines.some((l) => l.includes(bogus) || l.includes('hidden')));
    a.destroy();
    await s.stop();
  }
});

test('pipe addressing', async () => {
  assert.equal(svc.pipePath('iQuillonAssistant', { WINPORT_PIPE_DIR: '/x' }), '/x/iquillonassistant');
  assert.equal(svc.pipePath('Ä-Pipe', { WINPORT_PIPE_DIR: '/x' }), '/x/Ä-pipe', 'ASCII letters only');
  assert.equal(svc.pipePath('P', {}), `/tmp/winport-${process.getuid()}/p`);
  assert.equal(svc.pipePath('P', { XDG_RUNTIME_DIR: '/run/user/7' }), '/run/user/7/winport/p');
  assert.equal(svc.pipePath('P', { XDG_RUNTIME_DIR: 'run/user/7' }), `/tmp/winport-${process.getuid()}/p`);
  assert.ok(fs.statSync(service.address).isSocket());
  assert.equal(fs.statSync(service.address).mode & 0o077, 0, 'only this user may connect');
  assert.equal(path.basename(service.address), `servicetest${process.pid}`);

  // The per-user folder: created private, refused when others can reach it.
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'pipe-folder-'));
  const fresh = path.join(base, 'fresh');
  svc.preparePipeFolder(fresh);
  assert.equal(fs.statSync(fresh).mode & 0o777, 0o700);
  svc.preparePipeFolder(fresh);
  const open = path.join(base, 'open');
  fs.mkdirSync(open);
  fs.chmodSync(open, 0o750);
  const link = path.join(base, 'link');
  fs.symlinkSync(fresh, link);
  const file = path.join(base, 'file');
  fs.writeFileSync(file, '');
  for (const bad of [open, link, file]) assert.throws(() => svc.preparePipeFolder(bad), /refusing/, bad);
  fs.rmSync(base, { recursive: true, force: true });

  // A stale socket is replaced; a live service is not.
  const name = `Stale${process.pid}`;
  const stalePath = svc.pipePath(name);
  spawnSync(process.execPath, ['-e',
    `require('net').createServer().listen(${JSON.stringify(stalePath)}, () => process.kill(process.pid, 'SIGKILL'))`]);
  assert.ok(fs.statSync(stalePath).isSocket());
  const s = await svc.start({ pipeName: name });
  await assert.rejects(svc.start({ pipeName: name }), /in use/);
  const c = await Client.connect(null, 1, s.address);
  await c.close();
  await s.stop();
});
