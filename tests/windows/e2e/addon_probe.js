'use strict';
// Runs in Windows node.exe (or a copy under another name): loads the addon,
// lets it connect to the stand-in service on the real pipe in this process,
// checks the module's exports, the core rows of the notification table, a
// DataReport arriving whole, the registry functions and every request of the
// request table on the wire. Prints one result line per check, then "done N",
// and exits through process.exit (library detach) while a stream of
// notifications is still arriving.
//   node.exe addon_probe.js ADDON
const assert = require('node:assert/strict');
const fs = require('fs');
const { Harness, until } = require('../../js/addon/harness');
const { NOTIFICATIONS } = require('../../js/addon/cases');
const { shapeProblems } = require('../../js/addon/exports');
const { REQUESTS, callEach, outcome, wire, expectedWire, requestsFrom } = require('../../js/addon/requests');

const out = (line) => fs.writeSync(1, line + '\n');

(async () => {
  const addon = require(process.argv[2]);
  assert.deepEqual(shapeProblems(addon), []);
  out('ok exports');
  const h = await Harness.open({ addonPath: process.argv[2] });
  const rows = NOTIFICATIONS.filter((c) => c.core);
  for (const c of rows) {
    const got = await h.deliver(c.msgId, c.data, !!c.args);
    assert.deepEqual(got, c.args ? { key: c.key, args: c.args } : null, c.name);
    out(`ok ${c.name}`);
  }
  const report = new addon.DataReport('9-wine');
  report.AddInfo(4294967295, 'first');
  report.AddInfo('Grüße');
  report.Report();
  const rec = await h.svc.waitFor((r) => r.dataReport && r.dataReport.eventId === '9-wine', 30000);
  assert.deepEqual([rec.packet.fromModuleId, rec.dataReport.reportType, rec.dataReport.infos], [h.moduleId, 9, [[-1, 'first'], [0, 'Grüße']]]);
  assert.match(rec.dataReport.reportTime, /^\d{14}$/);
  out('ok DataReport');
  // The registry functions on Wine's own registry, HKEY_USERS\<SID> included.
  assert.match(addon.GetCurrentUserSid(), /^S-1-5-21-\d+-\d+-\d+-\d+$/);
  assert.equal(addon.SetRegistryValue('HKEY_CURRENT_USER', '\\Software\\tz6-wine', 'Name', 'REG_SZ', 'Grüße \u{1F600}'), true);
  assert.equal(addon.SetRegistryValue('HKEY_CURRENT_USER', 'Software\\tz6-wine\\New', 'Mode', 'REG_DWORD', 4294967295), true);
  assert.equal(addon.GetRegistryValue('HKEY_USERS', '\\Software\\tz6-wine', 'NAME'), '{"resultCode":true,"type":"REG_SZ","value":"Grüße \u{1F600}"}');
  assert.equal(addon.GetRegistryValue('HKEY_CURRENT_USER', '\\Software\\tz6-wine\\New', 'Mode'), '{"resultCode":true,"type":"REG_DWORD","value":-1}');
  assert.equal(addon.GetRegistryValue('HKEY_CURRENT_USER', '\\Software\\tz6-wine', 'None'), '{"resultCode":false,"type":"REG_DWORD","value":0}');
  out('ok registry');
  const before = h.svc.messages.length;
  const callsBefore = h.calls.length;
  assert.deepEqual(callEach(addon), REQUESTS.map(outcome));
  const expected = REQUESTS.flatMap((q) => q.sent.map((s) => expectedWire(h.moduleId, s)));
  const sent = () => requestsFrom(h.svc.messages.slice(before), h.moduleId).filter((m) => !m.dataReport);
  await until('every request', () => sent().length >= expected.length, 30000);
  assert.deepEqual(sent().map(wire), expected);
  // The stand-in's answers to some of them reach their callbacks before the exit.
  const answered = ['RecvGetSettingContext', 'RecvGetCloudSyncState', 'RecvWorkFreeDay', 'RecvCalendarAccountsInfo', 'RecvCommonMsg'];
  await until('the answers', () => answered.every((k) => h.calls.slice(callsBefore).some((c) => c.key === k)), 30000);
  out('ok requests');
  out(`done ${rows.length + 4}`);
  // Leaves while notifications stream in: library detach tears down.
  const streamed = h.calls.length;
  const frames = Buffer.concat(Array.from({ length: 200 }, (_, i) => require('../../../tools/service/service').frame({
    toModuleId: h.moduleId, fromModuleId: 0x10000, msgId: 0x1440010, msgType: -1, reserved: -1, uniqId: 0,
    encrypted: false, iv: Buffer.alloc(0), msgData: Buffer.from(`stream ${i}`) })));
  const conn = h.svc.connections.find((c) => c.modules.includes(h.moduleId));
  for (let i = 0; i < 20; i++) conn.socket.write(frames);
  while (h.calls.length < streamed + 100) await new Promise((r) => setTimeout(r, 5));
  process.exit(0);
})().catch((err) => {
  out(`FAIL ${err.stack}`);
  process.exit(1);
});
