'use strict';
// The five registry functions of TzOfficeSdk: direct reads and writes on the
// Linux layer's registry, and the two requests on the wire through the
// stand-in service.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

const buildDir = process.env.TZ6_BUILD_DIR || path.join(__dirname, '../../build/release');
const ADDON = path.join(buildDir, 'napi', 'TzOfficeSdk.node');
const CHILD = path.join(buildDir, 'tests', 'platform', 'registry_child');
const SCENARIO = path.join(__dirname, 'registry', 'scenario.js');
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tzoffice-registry-'));
const pipeDir = path.join(root, 'pipes');
fs.mkdirSync(pipeDir, { mode: 0o700 });
process.env.WINPORT_PIPE_DIR = pipeDir;
const ENV = {
  ...process.env,
  TZ6_ADDON: ADDON,
  WINPORT_REGISTRY: path.join(root, 'registry.sqlite3'),
  WINPORT_ELEVATED: '0',
  WINPORT_DRIVE_C: path.join(root, 'drive_c'),
};
const svc = require('../../tools/service/service');
const { parseOutput } = require('./addon/runner');

const KEY = 'Software\\tz6-js';
// The addon's own log lines come first on its standard output.
const SID = execFileSync(process.execPath, ['-e', `process.stdout.write('\\n' + require(${JSON.stringify(ADDON)}).GetCurrentUserSid())`],
  { env: ENV, encoding: 'utf8' }).split('\n').pop();

// Runs the steps in a child process; resolves with its reports and log lines.
function run(steps) {
  const file = path.join(root, `steps-${process.hrtime.bigint()}.json`);
  fs.writeFileSync(file, JSON.stringify(steps));
  const child = spawn(process.execPath, [SCENARIO, file], { env: ENV, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  return new Promise((resolve) => child.on('close', (code) => {
    const { reports, logLines: logs } = parseOutput(out);
    resolve({ code, reports, logs });
  }));
}

const call = (fn, ...args) => ({ call: fn, args });
const seed = (name, type, hex) => execFileSync(CHILD, ['set-typed', KEY, name, String(type), hex], { env: ENV });
const keyExists = (p) => execFileSync(CHILD, ['key-exists', p], { env: ENV, encoding: 'utf8' }).trim() === 'yes';
const units = (text) => [...Buffer.from(text, 'utf16le')].reduce((s, b, i, a) => (i % 2 ? s : s + a[i + 1].toString(16).padStart(2, '0') + b.toString(16).padStart(2, '0')), '');
const missing = '{"resultCode":false,"type":"REG_DWORD","value":0}';

let service;
before(async () => { service = await svc.start({ pipeName: 'iQuillonAssistant', log: () => {} }); });
after(async () => { await service.stop(); fs.rmSync(root, { recursive: true, force: true }); });

test('the SID is the Windows form of the process user', () => {
  assert.match(SID, new RegExp(`^S-1-5-21-\\d+-\\d+-\\d+-${1000 + process.getuid()}$`));
});

test('reads and writes in this process give the expected JSON and results', async () => {
  seed('Expand', 2, units('%TEMP%\\x\0'));
  seed('Qword', 11, '0100000000000000');
  seed('Multi', 7, units('a\0b\0\0'));
  const cases = [
    // [call, expected result]
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}`, 'Name', 'REG_SZ', 'abc'), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}`, 'Name'), '{"resultCode":true,"type":"REG_SZ","value":"abc"}'],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'NAME'), '{"resultCode":true,"type":"REG_SZ","value":"abc"}'],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'All', 'REG_DWORD', 4294967295), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'All'), '{"resultCode":true,"type":"REG_DWORD","value":-1}'],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Minus', 'REG_DWORD', -1), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Minus'), '{"resultCode":true,"type":"REG_DWORD","value":-1}'],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Max', 'REG_DWORD', 0x7fffffff), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Max'), '{"resultCode":true,"type":"REG_DWORD","value":2147483647}'],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Expand'), '{"resultCode":true,"type":"REG_SZ","value":"%TEMP%\\\\x"}'],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Qword'), '{"resultCode":false,"type":"REG_DWORD","value":0}'],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Multi'), '{"resultCode":false,"type":"REG_DWORD","value":0}'],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Nothing'), missing],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', `${KEY}\\Nowhere`, 'Name'), missing],
    [call('GetRegistryValue'), '{"resultCode":false}'],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY), '{"resultCode":false}'],
    // HKEY_USERS gets the SID in front; without a leading backslash it names another key.
    [call('GetRegistryValue', 'HKEY_USERS', `\\${KEY}`, 'Name'), '{"resultCode":true,"type":"REG_SZ","value":"abc"}'],
    [call('GetRegistryValue', 'HKEY_USERS', KEY, 'Name'), missing],
    [call('GetRegistryValue', 'HKCU', `\\${KEY}`, 'Name'), missing],
    [call('SetRegistryValue', 'hkey_current_user', `\\${KEY}`, 'Name', 'REG_SZ', 'x'), false],
    // A write creates missing keys; an unknown type still does, and writes nothing.
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}\\New\\Deeper`, 'Mode', 'REG_DWORD', 3), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}\\New\\Deeper`, 'Mode'), '{"resultCode":true,"type":"REG_DWORD","value":3}'],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}\\Multi`, 'M', 'REG_MULTI_SZ', 'a'), false],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}\\Lower`, 'M', 'reg_sz', 'a'), false],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Few', 'REG_SZ'), false],
    // Embedded NULs end the UTF-16 text.
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Cut\0tail', 'REG_SZ', 'ab\0cd'), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Cut'), '{"resultCode":true,"type":"REG_SZ","value":"ab"}'],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Empty', 'REG_SZ', ''), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Empty'), '{"resultCode":true,"type":"REG_SZ","value":""}'],
    [call('SetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Text', 'REG_SZ', 'pi \u03c0 \u{1F600} "q" \\'), true],
    [call('GetRegistryValue', 'HKEY_CURRENT_USER', KEY, 'Text'), '{"resultCode":true,"type":"REG_SZ","value":"pi \u03c0 \u{1F600} \\"q\\" \\\\"}'],
    // The machine's keys are read-only for a process that is not elevated.
    [call('SetRegistryValue', 'HKEY_LOCAL_MACHINE', `\\${KEY}`, 'Mode', 'REG_DWORD', 1), false],
    [call('GetCurrentUserSid', 'ignored'), SID],
  ];
  const r = await run(cases.map(([step]) => step));
  assert.equal(r.code, 0);
  assert.equal(r.reports.length, cases.length);
  cases.forEach(([step, expected], i) => assert.deepEqual(r.reports[i], { call: step.call, result: expected }, JSON.stringify(step.args)));
  assert.ok(keyExists(`${KEY}\\Multi`) && keyExists(`${KEY}\\Lower`), 'an unknown type still creates the key');

  const lines = r.logs.map((l) => `${l.level} ${l.fn}: ${l.text}`);
  for (const expected of [
    'DEBUG GetRegistryValue: key = Name, rtnMsgStr = {"resultCode":true,"type":"REG_SZ","value":"abc"}',
    'DEBUG GetRegistryValue: key = , rtnMsgStr = {"resultCode":false}',
    'DEBUG SetRegistryValue: key = Mode, resultCode = 1',
    'DEBUG SetRegistryValue: key = Mode, resultCode = 0',
    'ERROR DE::Registry::GetKey: GetKey RegOpenKeyEx failes',
    'WARN DE::Registry::GetRootKey: Not support.',
    `DEBUG DE::GetCurrentUserSidStr: GetCurrentUserSidStr userSidstr=${SID}`,
  ]) assert.ok(lines.includes(expected), `no line "${expected}" in\n${lines.join('\n')}`);
});

test('a failed argument conversion throws, and a write then changes nothing', async () => {
  const r = await run([
    call('SetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}\\Thrown`, 'Five', 'REG_SZ', 5),
    call('SetRegistryValue', 'HKEY_CURRENT_USER', `\\${KEY}\\Thrown`, 'Five', 'REG_DWORD', '5'),
    // An earlier argument fails: the later ones are still converted.
    call('SetRegistryValue', 7, `\\${KEY}\\Thrown`, 'RootFails', 'REG_SZ', 'x'),
    call('SetRegistryValue', 'HKEY_CURRENT_USER', null, 'PathFails', 'REG_DWORD', 1),
    call('GetRegistryValue', 'HKEY_CURRENT_USER', 7, 'Five'),
  ]);
  assert.equal(r.code, 0);
  assert.deepEqual(r.reports.map((x) => x.call), ['SetRegistryValue', 'SetRegistryValue', 'SetRegistryValue', 'SetRegistryValue', 'GetRegistryValue']);
  for (const x of r.reports) assert.ok(x.threw, JSON.stringify(x));
  assert.equal(keyExists(`${KEY}\\Thrown`), false);
  const lines = r.logs.filter((l) => l.fn === 'SetRegistryValue').map((l) => `${l.level} ${l.text}`);
  assert.deepEqual(lines, ['Five', 'Five', 'RootFails', 'PathFails'].map((key) => `DEBUG key = ${key}, resultCode = 0`));
});

test('the two requests reach the office service byte for byte, and its answers reach the callbacks', async () => {
  const before = service.messages.length;
  const steps = [
    call('GetRegistryValueRequest', 'HKEY_CURRENT_USER', '\\Software\\Demo', 'Early'),
    call('Init', 'calendar'),
    { register: 'GetRegistryValueResponse' },
    { register: 'SetRegistryValueResponse' },
    call('SetRegistryValueRequest', 'HKEY_CURRENT_USER', '\\Software\\Demo', 'Mode', 'REG_DWORD', 4294967295),
    call('GetRegistryValueRequest', 'HKEY_CURRENT_USER', '\\Software\\Demo', 'Mode'),
    call('SetRegistryValueRequest', 'HKEY_USERS', 'K', 'Multi', 'REG_MULTI_SZ', { never: 'read' }),
    call('GetRegistryValueRequest', 'HKEY_CURRENT_USER', 'a\0b', 'N'),
    call('SetRegistryValueRequest', 'HKEY_CURRENT_USER', 'K', 'S', 'REG_SZ', 5),
    call('SetRegistryValueRequest', 7, 'K', 'S', 'REG_SZ', 'text'),
    call('GetRegistryValueRequest', 'HKEY_CURRENT_USER', 'K'),
    call('GetRegistryValueRequest', 'HKEY_CURRENT_USER', 'K', 'N', 'extra'),
    call('SetRegistryValueRequest', 'HKEY_CURRENT_USER', 'K', 'N', 'REG_SZ'),
    { until: 4 },
  ];
  const r = await run(steps);
  assert.equal(r.code, 0);
  const sent = service.messages.slice(before).filter((m) => m.packet.toModuleId === 0x1440000);
  const wire = sent.map((m) => [m.packet.msgId, m.packet.fromModuleId, m.packet.reserved, m.packet.msgType, m.packet.uniqId, m.payload.toString('utf8')]);
  const CAL = 0x1450000;
  assert.deepEqual(wire, [
    [0x145001d, CAL, -1, -1, 0, '{"key":"Mode","keyPath":"\\\\Software\\\\Demo","rootName":"HKEY_CURRENT_USER","type":"REG_DWORD","value":-1}\0'],
    [0x145001b, CAL, -1, -1, 0, '{"key":"Mode","keyPath":"\\\\Software\\\\Demo","rootName":"HKEY_CURRENT_USER"}\0'],
    [0x145001d, CAL, -1, -1, 0, '{"key":"Multi","keyPath":"K","rootName":"HKEY_USERS","type":"REG_MULTI_SZ"}\0'],
    [0x145001b, CAL, -1, -1, 0, '{"key":"N","keyPath":"a\\u0000b","rootName":"HKEY_CURRENT_USER"}\0'],
  ]);
  const answers = r.reports.filter((x) => x.callback).map((x) => `${x.callback} ${x.value}`).sort();
  assert.deepEqual(answers, [
    'GetRegistryValueResponse {"resultCode":false,"type":"REG_DWORD","value":0}',
    'GetRegistryValueResponse {"resultCode":true,"type":"REG_DWORD","value":-1}',
    'SetRegistryValueResponse {"resultCode":false}',
    'SetRegistryValueResponse {"resultCode":true}',
  ]);
  const results = r.reports.filter((x) => x.call && x.call !== 'Init');
  assert.ok(results.filter((x) => x.call.endsWith('Request')).every((x, i) => (i === 5 || i === 6 ? x.threw : x.result === '<undefined>')),
    JSON.stringify(results));
  const lines = r.logs.map((l) => `${l.level} ${l.fn}: ${l.text}`);
  assert.ok(lines.includes('ERROR TzOffice::TzOfficeMessage::GetRegistryValueRequest: Post ipc msg fail'), lines.join('\n'));
  assert.equal(lines.filter((l) => /^ERROR (Get|Set)RegistryValueRequest: param error\.$/.test(l)).length, 3);
  assert.ok(lines.includes('DEBUG SetRegistryValueRequest: set registry request:{"key":"Mode","keyPath":"\\\\Software\\\\Demo","rootName":"HKEY_CURRENT_USER","type":"REG_DWORD","value":-1}'));
});
