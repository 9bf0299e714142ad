'use strict';
// The addon beside the stand-in service in one process (Linux node, or
// Windows node.exe under Wine): the service's messages reach the addon over
// the real pipe, and every registered callback is recorded.

const fs = require('fs');
const path = require('path');
const service = require('../../../tools/service/service');
const { REGISTRATIONS, HANDLER_LINES } = require('./cases');

const CALENDAR = 0x1450000;
const NOTEPAD = 0x1510000;
const WAIT_MS = Number(process.env.TZ6_WAIT_MS || 10000);
// How long a message that must reach no callback is watched after its handler ran.
const QUIET_MS = 150;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function logFolder() {
  if (process.platform === 'win32') return 'C:\\ProgramData\\Ziviz\\Palvorin\\log\\usr';
  return path.join(process.env.WINPORT_DRIVE_C, 'ProgramData', 'Ziviz', 'Palvorin', 'log', 'usr');
}

async function until(what, test, timeoutMs = WAIT_MS) {
  for (const start = Date.now(); ; await sleep(5)) {
    const found = test();
    if (found) return found;
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
  }
}

async function awaitHandshake(svc, moduleId) {
  await svc.waitFor((r) => r.handshake && r.handshake.modules.includes(moduleId), WAIT_MS);
}

class Harness {
  // Registers a recorder under every key unless `register` is false.
  static async open({ addonPath, appName = 'calendar', register = true, svcLog }) {
    const h = new Harness();
    h.svc = await service.start({ pipeName: 'iQuillonAssistant', log: svcLog });
    h.addon = require(addonPath);
    h.calls = [];
    if (register) {
      for (const [fn, key] of Object.entries(REGISTRATIONS)) h.addon[fn]((...args) => h.calls.push({ key, args }));
    }
    h.appName = appName;
    h.moduleId = appName === 'notepad' ? NOTEPAD : CALENDAR;
    h.logFile = path.join(logFolder(), appName === 'notepad' ? 'TzOffice_Notepad.log' : 'TzOffice_Calendar.log');
    h.addon.Init(appName);
    await awaitHandshake(h.svc, h.moduleId);
    return h;
  }

  logText() {
    try { return fs.readFileSync(this.logFile, 'latin1'); } catch { return ''; }
  }

  count(text) {
    return this.logText().split(text).length - 1;
  }

  send(msgId, data) {
    return this.svc.sendMessage(this.moduleId, { toModuleId: this.moduleId, msgId, msgData: data || Buffer.alloc(0) });
  }

  // Sends one notification; resolves with the callback it reached, or null
  // once its handler has run and no callback followed.
  async deliver(msgId, data, expectCall) {
    const before = this.calls.length;
    const line = `] - [TzOfficeSdk] ${HANDLER_LINES[msgId]} (`;
    const linesBefore = this.count(line);
    if (!this.send(msgId, data)) throw new Error('the service found no connection');
    if (expectCall) return until(`a callback for ${msgId.toString(16)}`, () => this.calls[before]);
    await until(`the handler line of ${msgId.toString(16)}`, () => this.count(line) > linesBefore);
    await sleep(QUIET_MS);
    return this.calls[before] || null;
  }
}

module.exports = { Harness, awaitHandshake, until, sleep, logFolder, CALENDAR, NOTEPAD, WAIT_MS };
