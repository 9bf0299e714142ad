'use strict';
// Brivel through koffi, as the desktop app calls it, with the stand-in
// service at the other end of the pipe.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const koffi = require('koffi');
const os = require('os');
const path = require('path');

const pipeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-test-'));
process.env.WINPORT_PIPE_DIR = pipeDir;

const svc = require('../../tools/service/service');
const brivel = require('../../bridge/brivel').load();

const MODULE = 0x2d00000;
const lines = [];
const keepLine = brivel.logFunction((level, text) => lines.push({ level, text }));
let service = null;

// The message part of each line kept since the last call.
function takeMessages() {
  const messages = lines.map(({ level, text }) => {
    assert.equal(level, 2);
    const m = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[Brivel\]\[(\w+)\] ([^]*)\n$/.exec(text);
    assert.ok(m, `malformed line ${JSON.stringify(text.slice(0, 100))}`);
    return m[2];
  });
  lines.length = 0;
  return messages;
}

async function until(condition, what, timeoutMs = 5000) {
  for (const start = Date.now(); !condition(); await new Promise((r) => setTimeout(r, 20))) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
  }
}

const ourConnection = () => service.connections.find((c) => c.modules.includes(MODULE));
const posts = () => service.messages.filter((r) => !r.handshake && r.connection === ourConnection());

after(async () => {
  brivel.Uninitialize();
  koffi.unregister(keepLine);
  if (service) await service.stop();
  fs.rmSync(pipeDir, { recursive: true, force: true });
});

test('Uninitialize before Initialize returns 0 and forgets the log function', () => {
  assert.equal(brivel.RegisterLogFunction(keepLine), 0);
  assert.equal(brivel.Uninitialize(), 0);
  assert.equal(brivel.SendIPCMessage('{}'), 1);
  assert.deepEqual(takeMessages(), []);
});

test('without a client, or with a null text, the status is 1 after one line', () => {
  brivel.RegisterLogFunction(keepLine);
  assert.equal(brivel.SendIPCMessage('{"msgId":1,"toModuleId":2,"fromModuleId":3,"msgData":{}}'), 1);
  assert.equal(brivel.Initialize(MODULE), 0);
  assert.equal(brivel.SendIPCMessage(null), 1);
  assert.deepEqual(takeMessages(), ['ipcclient or json param is nullptr', 'ipcclient or json param is nullptr']);
});

// The first connection attempts find no service: the post waits in the client.
test('a message posted before the service starts arrives once it does', async () => {
  assert.equal(brivel.Initialize(MODULE), 0);
  assert.equal(brivel.SendIPCMessage('{"msgId":5151,"toModuleId":2000,"fromModuleId":9,"msgData":{"late":true}}'), 0);
  service = await svc.start();
  const record = await service.waitFor((r) => r.packet.msgId === 5151, 10000);
  assert.equal(record.packet.fromModuleId, MODULE);
  assert.equal(record.packet.toModuleId, 2000);
  assert.equal(record.payload.toString(), '{"late":true}');
});

const ACCEPT_ERROR = 'json accept error';
const INVALID = 'json param is invalid';
const ids = '"msgId":1,"toModuleId":2,"fromModuleId":3';
const withData = (data) => `{${ids},"msgData":${data}}`;
// [text, status, refusal line | the posted message {msgId, toModuleId, payload}]
const CASES = [
  ['{}', 2, INVALID],
  ['[1,2]', 2, INVALID],
  ['5', 2, INVALID],
  [`{${ids}}`, 2, INVALID],
  [withData('{}') + ' x', 2, ACCEPT_ERROR],
  [`{${ids},/* note */"msgData":{}}`, 2, ACCEPT_ERROR],
  ['// note\n' + withData('{}'), 2, ACCEPT_ERROR],
  [`{${ids},"msgData":{"a":`, 2, ACCEPT_ERROR],
  [Buffer.from(withData('{"a":"\xff"}') + '\0', 'latin1'), 2, ACCEPT_ERROR],
  ['{"msgId":1000,"toModuleId":2000,"fromModuleId":0,"msgData":{"b":1,"a":"x"}}', 0,
    { msgId: 1000, toModuleId: 2000, payload: '{"a":"x","b":1}' }],
  [withData('{}') + ' \n', 0, { msgId: 1, toModuleId: 2, payload: '{}' }],
  [withData('{ "z" : [ 1, 2 ], "é" : "\\u4e2d" }'), 0, { msgId: 1, toModuleId: 2, payload: '{"z":[1,2],"é":"中"}' }],
  [withData('"text"'), 0, { msgId: 1, toModuleId: 2, payload: '' }],
  [withData('[1]'), 0, { msgId: 1, toModuleId: 2, payload: '' }],
  [withData('5'), 0, { msgId: 1, toModuleId: 2, payload: '' }],
  [withData('false'), 0, { msgId: 1, toModuleId: 2, payload: '' }],
  [withData('null'), 0, { msgId: 1, toModuleId: 2, payload: '' }],
  ...['5.0', '"5"', 'true', 'null'].map((id) =>
    [`{"msgId":${id},"toModuleId":2,"fromModuleId":3,"msgData":{}}`, 0, { msgId: 0, toModuleId: 2, payload: '{}' }]),
  ['{"msgId":-7,"toModuleId":4294967295,"fromModuleId":3,"msgData":{}}', 0, { msgId: -7, toModuleId: -1, payload: '{}' }],
  ['{"msgId":1,"toModuleId":4294967296,"fromModuleId":3,"msgData":{}}', 0, { msgId: 1, toModuleId: 0, payload: '{}' }],
];

test('each JSON text gets its status and lines, and the service receives what was posted', async () => {
  brivel.RegisterLogFunction(keepLine);
  assert.equal(brivel.Initialize(MODULE), 0);
  await until(() => ourConnection(), 'the handshake naming our module');
  takeMessages();
  const before = posts().length;
  const expectedPosts = [];
  for (const [text, status, outcome] of CASES) {
    const shown = Buffer.isBuffer(text) ? text.subarray(0, -1).toString('latin1') : text;
    const got = Buffer.isBuffer(text) ? brivel.sendBytes(text) : brivel.SendIPCMessage(text);
    assert.equal(got, status, shown);
    const messages = takeMessages();
    if (Buffer.isBuffer(text)) {
      assert.equal(messages.length, 2); // the entry line shows the bytes as the host decodes them
      assert.equal(messages[1], outcome);
    } else {
      assert.deepEqual(messages, status === 0 ? [`json param is: ${text}`] : [`json param is: ${text}`, outcome], shown);
    }
    if (status === 0) expectedPosts.push(outcome);
  }
  await until(() => posts().length - before >= expectedPosts.length, 'every post at the service');
  const received = posts().slice(before).map(({ packet, payload }) => {
    // Whatever "fromModuleId" said, the sender is the bridge's module.
    assert.equal(packet.fromModuleId, MODULE);
    assert.deepEqual([packet.reserved, packet.msgType, packet.uniqId, packet.encrypted], [-1, -1, 0, false]);
    return { msgId: packet.msgId, toModuleId: packet.toModuleId, payload: payload.toString('utf8') };
  });
  assert.deepEqual(received, expectedPosts);
});

// A payload that makes the frame's body pass the receivers' bound is refused
// where it is posted: the service never sees it, nor a damaged header.
test('a post past the frame bound gets status 3 and nothing reaches the service', async () => {
  brivel.RegisterLogFunction(keepLine);
  assert.equal(brivel.Initialize(MODULE), 0);
  await until(() => ourConnection(), 'the handshake naming our module');
  const before = service.messages.length;
  const big = 'x'.repeat(svc.MAX_FRAME_BODY_SIZE);
  assert.equal(brivel.SendIPCMessage(withData(`{"big":"${big}"}`)), 3);
  assert.equal(takeMessages().at(-1), 'post ipc message failed');
  // A post behind it still arrives, and it is the next thing the service gets.
  assert.equal(brivel.SendIPCMessage('{"msgId":6262,"toModuleId":2000,"fromModuleId":0,"msgData":{}}'), 0);
  await service.waitFor((r) => r.packet.msgId === 6262, 5000);
  assert.deepEqual(service.messages.slice(before).filter((r) => !r.handshake).map((r) => r.packet.msgId), [6262]);
  takeMessages();
});

test('the entry line holds a text of up to 4079 characters and drops longer ones', () => {
  brivel.RegisterLogFunction(keepLine);
  assert.equal(brivel.Initialize(MODULE), 0);
  takeMessages();
  for (const length of [4079, 4080]) {
    const text = withData('{}').padEnd(length, ' ');
    assert.equal(brivel.SendIPCMessage(text), 0);
    assert.deepEqual(takeMessages(), [length === 4079 ? `json param is: ${text}` : '']);
  }
});

test('RegisterLogFunction(NULL) returns 1 and keeps the earlier function', () => {
  brivel.RegisterLogFunction(keepLine);
  assert.equal(brivel.RegisterLogFunction(null), 1);
  assert.equal(brivel.SendIPCMessage(null), 1);
  assert.deepEqual(takeMessages(), ['ipcclient or json param is nullptr']);
});

// The handshakes of a client change leave at once, before any post.
test('a second Initialize replaces the client: only the new module stays announced', async () => {
  const other = MODULE + 1;
  assert.equal(brivel.Initialize(other), 0);
  await until(() => service.connections.some((c) => c.modules.join() === String(other)), 'the handshake naming only the new module');
  assert.equal(brivel.SendIPCMessage('{"msgId":4242,"toModuleId":2000,"fromModuleId":1,"msgData":{}}'), 0);
  const record = await service.waitFor((r) => r.packet.msgId === 4242, 5000);
  assert.equal(record.packet.fromModuleId, other);
  assert.deepEqual(record.connection.modules, [other]);
  assert.equal(brivel.Initialize(MODULE), 0);
});

