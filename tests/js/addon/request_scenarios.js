'use strict';
// Scenarios of the requests and the switch-state query, each in a process of
// its own (run by tests/js/tzoffice_requests.test.js):
//   node request_scenarios.js NAME
// Reports go to stdout as lines "@@ <json>", between the addon's log lines.

const fs = require('fs');
const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');
const service = require('../../../tools/service/service');
const { startInWorker } = require('../../../tools/service/worker');
const { sleep, until, CALENDAR, NOTEPAD } = require('./harness');
const { REQUESTS, call, callEach, wire, requestsFrom } = require('./requests');

const ADDON = process.env.TZ6_ADDON;
const PIPE = 'iQuillonAssistant';
const report = (value) => fs.writeSync(1, `@@ ${JSON.stringify(value)}\n`);

// Workers of the scenarios below, by role: "query" asks for the switch state
// on the shared client and posts the result; "owner" makes the client with
// Init (so its environment's clean-up hook deletes it), posts "up" and ends
// by itself on "exit".
function serveRole(role) {
  const addon = require(ADDON);
  if (role === 'query') {
    const start = Date.now();
    const result = call(addon, 'GetSwitchStateByAppName', ['calendar']);
    parentPort.postMessage({ ...result, ms: Date.now() - start });
    return;
  }
  addon.Init('calendar');
  parentPort.on('message', (m) => { if (m === 'exit') process.exit(0); });
  parentPort.postMessage('up');
}

function startRole(role) {
  const worker = new Worker(__filename, { argv: [process.argv[2]], workerData: { role } });
  const message = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  return { worker, message, exited };
}

async function onWire(svc, what, test, timeoutMs = 10000) {
  for (const start = Date.now(); !(await svc.messages()).some(test); await sleep(10)) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
  }
}

// A switch-state query on a worker, waiting on a silent service: resolves
// once the service has it, with the promise of the query's result.
async function waitingQuery(svc) {
  await svc.clearMessages();
  const query = startRole('query');
  let result = null;
  query.message.then((r) => { result = r; });
  await onWire(svc, 'the query', (m) => m.packet.msgId === 0xAB001C);
  return { result: query.message, done: () => result !== null };
}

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

  // A request, and a repeated Init, from this thread while a worker's query waits.
  async besideQuery() {
    const svc = await startInWorker({ pipeName: PIPE });
    await svc.setSwitchReply({ silent: true });
    const addon = require(ADDON);
    addon.Init('calendar');
    const query = await waitingQuery(svc);
    const timed = (fn) => {
      const start = Date.now();
      fn();
      return Date.now() - start;
    };
    const ms = {
      SendCommonMsg: timed(() => addon.SendCommonMsg('beside')),
      Init: timed(() => addon.Init('calendar')),
    };
    await onWire(svc, 'the request', (m) => m.packet.msgData.toString('latin1') === 'beside\0');
    const whileWaiting = !query.done();
    report({ ms, whileWaiting, query: await query.result });
    await svc.stop();
    process.exit(0);
  },

  // The environment that made the client ends while a query on another
  // worker waits on it: terminated, or by its own process.exit().
  async endDuringQuery() {
    const svc = await startInWorker({ pipeName: PIPE });
    await svc.setSwitchReply({ silent: true });
    require(ADDON);  // stays loaded while the workers come and go
    for (const how of ['terminate', 'exit']) {
      const owner = startRole('owner');
      await owner.message;
      const query = await waitingQuery(svc);
      const start = Date.now();
      if (how === 'terminate') await owner.worker.terminate();
      else owner.worker.postMessage('exit');
      await owner.exited;
      const endMs = Date.now() - start;
      report({ how, endMs, query: await query.result });
    }
    await svc.stop();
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
if (!isMainThread && workerData && workerData.role) {
  serveRole(workerData.role);
} else {
  if (isMainThread && !scenarios[name]) {
    console.error(`unknown scenario ${name}`);
    process.exit(2);
  }
  scenarios[name]().catch((err) => {
    report({ error: err.stack });
    process.exit(1);
  });
}
