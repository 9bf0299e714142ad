'use strict';
// Runs in Windows node.exe (or a copy under another name): loads the addon,
// lets it connect to the stand-in service on the real pipe in this process,
// checks the module's exports, the core rows of the notification table and a
// DataReport arriving whole. Prints one result line per check, then "done N"
// and exits through process.exit (library detach).
//   node.exe addon_probe.js ADDON
const assert = require('node:assert/strict');
const fs = require('fs');
const { Harness } = require('../../js/addon/harness');
const { NOTIFICATIONS } = require('../../js/addon/cases');
const { shapeProblems } = require('../../js/addon/exports');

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
  out(`done ${rows.length + 2}`);
  process.exit(0);
})().catch((err) => {
  out(`FAIL ${err.stack}`);
  process.exit(1);
});
