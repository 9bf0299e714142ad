'use strict';
// Runs in Windows node.exe (or a copy under another name): loads the addon,
// lets it connect to the stand-in service on the real pipe in this process,
// and checks the core rows of the notification table. Prints one result line
// per row, then "done N" and exits through process.exit (library detach).
//   node.exe addon_probe.js ADDON
const assert = require('node:assert/strict');
const fs = require('fs');
const { Harness } = require('../../js/addon/harness');
const { NOTIFICATIONS } = require('../../js/addon/cases');

const out = (line) => fs.writeSync(1, line + '\n');

(async () => {
  const addon = require(process.argv[2]);
  assert.equal(Object.keys(addon)[0], 'DataReport');
  const h = await Harness.open({ addonPath: process.argv[2] });
  const rows = NOTIFICATIONS.filter((c) => c.core);
  for (const c of rows) {
    const got = await h.deliver(c.msgId, c.data, !!c.args);
    assert.deepEqual(got, c.args ? { key: c.key, args: c.args } : null, c.name);
    out(`ok ${c.name}`);
  }
  out(`done ${rows.length}`);
  process.exit(0);
})().catch((err) => {
  out(`FAIL ${err.stack}`);
  process.exit(1);
});
