'use strict';
// The module as an app loads it: the class and the 49 functions on exports
// in their order, and what a call returns before Init.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'module-test-'));
process.env.WINPORT_PIPE_DIR = path.join(work, 'pipes');
process.env.WINPORT_DRIVE_C = path.join(work, 'drive_c');
process.env.WINPORT_REGISTRY = path.join(work, 'registry.sqlite3');
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

const { EXPORTS, shapeProblems } = require('./addon/exports');

const ADDON = path.join(process.env.TZ6_BUILD_DIR, 'napi', 'TzOfficeSdk.node');

test('exports hold DataReport, then the 49 functions in table order, each nameless', () => {
  const addon = require(ADDON);
  assert.equal(EXPORTS.length, 50);
  assert.deepEqual(shapeProblems(addon), []);
});

test('before Init a request returns undefined and each of the four queries its value', () => {
  const addon = require(ADDON);
  for (const name of ['GetSettingContent', 'QueryWorkFreeDay', 'StartCloudSyncWnd', 'SendCalendarAccountsRequest']) {
    assert.equal(addon[name](), undefined, name);
  }
  assert.equal(addon.GetSwitchStateByAppName('calendar'), -1);  // no client to ask with
  assert.equal(addon.GetRegistryValue('HKEY_CURRENT_USER', '\\Software\\Tz6ModuleTest', 'Missing'),
    '{"resultCode":false,"type":"REG_DWORD","value":0}');
  assert.equal(addon.SetRegistryValue(), false);
  assert.equal(typeof addon.GetCurrentUserSid(), 'string');
});
