'use strict';
// DataReport in Node, on the wire through the stand-in service: the record
// the service receives, byte for byte, and what the class does with wrong calls.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'datareport-test-'));
process.env.WINPORT_PIPE_DIR = path.join(work, 'pipes');
process.env.WINPORT_DRIVE_C = path.join(work, 'drive_c');
fs.mkdirSync(process.env.WINPORT_PIPE_DIR, { mode: 0o700 });

const { Harness, logFolder, until, CALENDAR } = require('./addon/harness');
const svc = require('../../tools/service/service');

const ADDON = path.join(process.env.TZ6_BUILD_DIR, 'napi', 'TzOfficeSdk.node');
fs.mkdirSync(logFolder(), { recursive: true });

let addon;
let h;

before(() => {
  addon = require(ADDON);
});

after(async () => {
  if (h) await h.svc.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
const str = (t) => { const b = Buffer.from(t, 'utf8'); return Buffer.concat([u32(b.length), b]); };

// The record the addon should write for these fields.
function expectedRecord(type, eventId, time, infos = []) {
  return Buffer.concat([u32(1), u32(type), str(eventId), u32(0), u32(0), str(time), str(''),
    u32(infos.length), ...infos.flatMap(([i, t]) => [u32(i), str(t)]), str('')]);
}

let reports = 0;
// Posts `report` and resolves with the service's record of it.
async function post(report) {
  const seen = h.svc.messages.length;
  assert.equal(report.Report(), undefined);
  reports++;
  return h.svc.waitFor((r) => h.svc.messages.indexOf(r) >= seen && r.dataReport, 5000);
}

function defaultLog() {
  try { return fs.readFileSync(path.join(logFolder(), 'TzOffice.log'), 'utf8'); } catch { return ''; }
}

test('before Init a report is refused with its log line and nothing reaches the service', async () => {
  const service = await svc.start({ pipeName: 'iQuillonAssistant' });
  try {
    const report = new addon.DataReport('123');
    assert.equal(report.Report(), undefined);
    await until('the refusal', () => /\[ERROR\] - \[TzOfficeSdk\] Get ipcClient fail\. \(DataReport::Report\[/.test(defaultLog()));
    assert.doesNotMatch(defaultLog(), /Report succ\./);
    assert.equal(service.messages.length, 0);
  } finally {
    await service.stop();
  }
});

test('a report of event 123 without infos is the 53-byte record, from the app to the data-report module', async () => {
  h = await Harness.open({ addonPath: ADDON, register: false });
  const before = Date.now();
  const rec = await post(new addon.DataReport('123'));
  const { packet, dataReport } = rec;
  assert.deepEqual([packet.toModuleId, packet.fromModuleId, packet.msgId, packet.reserved, packet.msgType, packet.uniqId, packet.encrypted],
    [svc.DATA_REPORT_MODULE_ID, CALENDAR, svc.MSG_DATA_REPORT, -1, -1, 0, false]);
  assert.match(dataReport.reportTime, /^\d{14}$/);
  assert.deepEqual(packet.msgData, expectedRecord(6, '123', dataReport.reportTime));
  assert.equal(packet.msgData.length, 53);
  // The local time of construction, to the second.
  const t = dataReport.reportTime;
  const made = new Date(+t.slice(0, 4), +t.slice(4, 6) - 1, +t.slice(6, 8), +t.slice(8, 10), +t.slice(10, 12), +t.slice(12, 14));
  assert.ok(Math.abs(made - before) < 5000, `${t} is not about now`);
  await until('the success line', () => h.count('[DEBUG] - [TzOfficeSdk] Report succ. (DataReport::Report[') === reports);
  assert.ok(h.count('[DEBUG] - [TzOfficeSdk] evendId = 123 (DataReport::DataReport[') >= 1);
});

test('the event id\'s first byte chooses the report type', async () => {
  const cases = [['9001', 9], ['8', 8], ['7-open', 7], ['6', 6], ['1', 6], ['x9', 6], ['', 6], ['Grüße', 6]];
  for (const [eventId, type] of cases) {
    const { dataReport, packet } = await post(new addon.DataReport(eventId));
    assert.equal(dataReport.reportType, type, eventId);
    assert.deepEqual(packet.msgData, expectedRecord(type, eventId, dataReport.reportTime), eventId);
  }
});

test('infos go in signed index order; an index keeps its first text; automatic indexes count their own calls', async () => {
  const cases = [
    { name: 'two indexes', calls: [[1, 'x'], [0, 'yz']], infos: [[0, 'yz'], [1, 'x']] },
    { name: 'texts alone', calls: [['a'], ['b']], infos: [[0, 'a'], [1, 'b']] },
    { name: 'after index 5', calls: [[5, 'five'], ['first']], infos: [[0, 'first'], [5, 'five']] },
    { name: 'repeated index', calls: [[0, 'a'], [0, 'b'], ['c']], infos: [[0, 'a']] },
    { name: '4294967295 is -1, first', calls: [[7, 's'], [0, 'z'], [4294967295, 'm'], [2147483648, 'min']],
      infos: [[-2147483648, 'min'], [-1, 'm'], [0, 'z'], [7, 's']] },
    { name: 'UTF-8 texts', calls: [['Grüße ✓']], infos: [[0, 'Grüße ✓']] },
  ];
  for (const c of cases) {
    const report = new addon.DataReport('e');
    for (const args of c.calls) assert.equal(report.AddInfo(...args), undefined);
    const { dataReport, packet } = await post(report);
    assert.deepEqual(dataReport.infos, c.infos, c.name);
    assert.deepEqual(packet.msgData, expectedRecord(6, 'e', dataReport.reportTime, c.infos), c.name);
  }
  assert.ok(h.count('[DEBUG] - [TzOfficeSdk] index = -1, rptInfo = m (DataReport::AddInfo[') >= 1);
});

test('a second Report posts the same record again', async () => {
  const report = new addon.DataReport('8-sync');
  report.AddInfo('kept');
  const first = await post(report);
  await new Promise((r) => setTimeout(r, 1100));  // a later second would show in a new time stamp
  const second = await post(report);
  assert.deepEqual(second.packet.msgData, first.packet.msgData);
});

test('wrong argument counts add nothing; Report ignores its arguments', async () => {
  const report = new addon.DataReport('e');
  const errors = h.count('[ERROR] - [TzOfficeSdk] info.Length error (DataReport::AddInfo[');
  assert.equal(report.AddInfo(), undefined);
  assert.equal(report.AddInfo(1, 'a', 'b'), undefined);
  assert.equal(h.count('[ERROR] - [TzOfficeSdk] info.Length error (DataReport::AddInfo['), errors + 2);
  report.AddInfo('only');
  const seen = h.svc.messages.length;
  assert.equal(report.Report('ignored', 1), undefined);
  const rec = await h.svc.waitFor((r) => h.svc.messages.indexOf(r) >= seen && r.dataReport, 5000);
  assert.deepEqual(rec.dataReport.infos, [[0, 'only']]);
});

test('wrong argument types throw; the constructor then makes no object, AddInfo adds the empty value', async () => {
  for (const args of [[], [5], [null], [{}]]) {
    assert.throws(() => new addon.DataReport(...args), /A string was expected/, JSON.stringify(args));
  }
  assert.throws(() => addon.DataReport('e'), TypeError);

  const texts = new addon.DataReport('e');
  assert.throws(() => texts.AddInfo(5), /A string was expected/);
  assert.throws(() => texts.AddInfo(9, 42), /A string was expected/);
  assert.deepEqual((await post(texts)).dataReport.infos, [[0, ''], [9, '']]);
  const index = new addon.DataReport('e');
  assert.throws(() => index.AddInfo('3', 'text'), /A number was expected/);
  assert.deepEqual((await post(index)).dataReport.infos, [[0, 'text']]);
});

// Last: the hook deletes the process's one client for every environment.
test('once a clean-up hook has deleted the client, a report is refused as before Init', async () => {
  const { Worker } = require('worker_threads');
  const worker = new Worker(`require(${JSON.stringify(ADDON)}).Init('calendar');`, { eval: true });
  await new Promise((resolve) => worker.once('exit', resolve));
  const refusals = h.count('[ERROR] - [TzOfficeSdk] Get ipcClient fail. (DataReport::Report[');
  const seen = h.svc.messages.length;
  const report = new addon.DataReport('123');
  assert.equal(report.Report(), undefined);
  await until('the refusal', () => h.count('[ERROR] - [TzOfficeSdk] Get ipcClient fail. (DataReport::Report[') === refusals + 1);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(h.svc.messages.slice(seen).filter((r) => r.dataReport).length, 0);
});
