'use strict';
// Scenarios of the requests and the switch-state query, each in a process of
// its own (run by tests/js/tzoffice_requests.test.js):
//   node request_scenarios.js NAME
// Reports go to stdout as lines "@@ <json>", between the addon's log lines.

const fs = require('fs');
const { Worker, isMainThread, parentPort } = require('worker_threads');
const service = require('../../../tools/service/service');
const { startInWorker } = require('../../../tools/service/worker');
const { sleep, until, CALENDAR, NOTEPAD } = require('./harness');
const { REQUESTS, call, callEach, wire, requestsFrom } = require('./requests');

const ADDON = process.env.TZ6_ADDON;
const PIPE = 'iQuillonAssistant';
const report = (value) => fs.writeSync(1, `@@ ${JSON.stringify(value)}\n`);

const scenarios = {
  // Every request once. No wait for the handshake: whatever is queued leaves
  // in order.
  async requests() {
    const appName = process.env.TZ6_APP || 'calendar';
    const moduleId = appName === 'notepad' ? NOTEPAD : CALENDAR;
    const svc = await service.start({ pipeName: PIPE });
    const addon = require(ADDON);
    addon.Init(appName);
    const results = callEach(addon);
    const expected = REQUESTS.reduce((n, r) => n + r.sent.length, 0);
    await until('every request', () => requestsFrom(svc.messages, moduleId).length >= expected);
    await sleep(150);  // anything extra would be in by now
    report({ moduleId, results, sent: requestsFrom(svc.messages, moduleId).map(wire) });
    process.exit(0);
  },

  // A request made before the pipe ever connected leaves once it does.
  async whileDown() {
    const addon = require(ADDON);
    addon.Init('calendar');
    addon.GetEventsByDate('while down');
    await sleep(300);
    const svc = await service.start({ pipeName: PIPE });
    await svc.waitFor((m) => m.packet.msgId === 0x1450008, 10000);
    await sleep(100);
    report({ afterConnect: svc.messages.map((m) => (m.handshake ? 'handshake' : wire(m))) });
    process.exit(0);
  },

  async beforeInit() {
    const addon = require(ADDON);
    report({ results: callEach(addon), query: call(addon, 'GetSwitchStateByAppName', ['calendar']) });
    process.exit(0);
  },

  // A worker's environment initialises the shared layer and ends, so its
  // clean-up hook deletes the client; this thread then asks.
  async afterCleanup() {
    if (!isMainThread) {
      require(ADDON).Init('calendar');
      parentPort.postMessage('up');
      return;
    }
    const svc = await service.start({ pipeName: PIPE });
    const addon = require(ADDON);
    const worker = new Worker(__filename, { argv: ['afterCleanup'] });
    // The worker's environment, and with it the hook, is gone once it has exited.
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    await new Promise((resolve) => worker.once('message', resolve));
    await exited;
    const results = callEach(addon);
    const query = call(addon, 'GetSwitchStateByAppName', ['calendar']);
    await sleep(300);
    report({ results, query, sent: requestsFrom(svc.messages, CALENDAR).map(wire) });
    process.exit(0);
  },

  // The service runs on a worker thread: this one blocks in every query.
  async switchState() {
    const svc = await startInWorker({ pipeName: PIPE, listen: false });
    const addon = require(ADDON);
    const ask = (what, args) => {
      const start = Date.now();
      const result = call(addon, 'GetSwitchStateByAppName', args);
      report({ what, ...result, ms: Date.now() - start });
    };
    await svc.pause(1000);  // the pipe appears a second after the query starts
    addon.Init('calendar');
    ask('pipe down at the start', ['calendar']);
    for (const answer of ['1', '0', '', '2', '10', 'true', '0\0']) {
      await svc.setSwitchReply({ answer });
      ask(`answer ${JSON.stringify(answer)}`, ['calendar']);
    }
    await svc.setSwitchReply(null);
    ask('name with a zero byte', ['a\0b']);
    ask('a number', [42]);
    ask('no argument', []);
    await svc.setSwitchReply({ offline: true });
    ask('destination offline', ['calendar']);
    const before = (await svc.connections()).map((c) => c.id);
    await svc.setSwitchReply({ drop: true, delayMs: 300 });
    ask('pipe broken during the wait', ['calendar']);
    await svc.setSwitchReply(null);
    for (let i = 0; i < 400; i++) {
      const now = await svc.connections();
      if (now.some((c) => !before.includes(c.id) && c.modules.includes(CALENDAR))) break;
      await sleep(25);
    }
    ask('after the reconnect', ['calendar']);
    await svc.setSwitchReply({ silent: true });
    ask('service silent', ['calendar']);
    const queries = (await svc.messages()).filter((m) => m.packet.msgId === 0xAB001C).map(wire);
    report({ queries });
    await svc.stop();
    process.exit(0);
  },
};

const name = process.argv[2];
if (isMainThread && !scenarios[name]) {
  console.error(`unknown scenario ${name}`);
  process.exit(2);
}
scenarios[name]().catch((err) => {
  report({ error: err.stack });
  process.exit(1);
});
