'use strict';
// One scenario of the addon tests, in a process of its own (the registered
// thread-safe functions keep a process alive, and teardown is under test):
//   node scenario.js NAME
// Reports go to stdout as lines "@@ <json>", between the addon's log lines.

const assert = require('node:assert/strict');
const fs = require('fs');
const { Worker, isMainThread, workerData } = require('worker_threads');
const service = require('../../../tools/service/service');
const { Harness, awaitHandshake, sleep, until, CALENDAR, WAIT_MS } = require('./harness');
const { MSG, NOTIFICATIONS } = require('./cases');

const ADDON = process.env.TZ6_ADDON;
const report = (value) => fs.writeSync(1, `@@ ${JSON.stringify(value)}\n`);
const b = (text) => Buffer.from(text, 'utf8');

// Sends common messages until stopped, as fast as the service writes them.
function flood(h, msgId = MSG.COMMON) {
  let on = true;
  (async () => {
    for (let i = 0; on; i++) {
      h.send(msgId, b(`flood ${i}`));
      if (i % 50 === 0) await sleep(1);
    }
  })();
  return () => { on = false; };
}

// Large common messages for the back-pressure scenarios, numbered at their start.
const LARGE = { count: 32, size: 256 * 1024 };

// Writes LARGE.count frames to the calendar module, once its handshake is
// in, one after another: `flushed()` counts those the pipe has taken whole
// (the socket would join writes queued behind a pending one into one).
async function writeLarge(svc, msgIdOf = () => MSG.COMMON) {
  await svc.waitFor((r) => r.handshake && r.handshake.modules.includes(CALENDAR), WAIT_MS);
  const conn = svc.connections.find((c) => c.modules.includes(CALENDAR));
  let flushed = 0;
  (async () => {
    for (let i = 0; i < LARGE.count; i++) {
      const data = Buffer.alloc(LARGE.size, 'x');
      data.write(`${i} `);
      const frame = service.frame({ toModuleId: CALENDAR, fromModuleId: 0x10000, msgId: msgIdOf(i), msgType: -1,
        reserved: -1, uniqId: 0, encrypted: false, iv: Buffer.alloc(0), msgData: data });
      await new Promise((resolve) => conn.socket.write(frame, resolve));
      flushed++;
    }
  })();
  return () => flushed;
}

// Resolves with the count once it has stayed the same for a while.
async function settled(count) {
  for (let last = -1; ; await sleep(300)) {
    if (count() === last) return last;
    last = count();
  }
}

const scenarios = {
  async notifications() {
    const h = await Harness.open({ addonPath: ADDON });
    for (const c of NOTIFICATIONS) report({ name: c.name, got: await h.deliver(c.msgId, c.data, !!c.args) });
    process.exit(0);
  },

  // Nothing registered: each handler finds no record.
  async unregistered() {
    const h = await Harness.open({ addonPath: ADDON, register: false });
    await h.deliver(MSG.COMMON, b('nobody'), false);
    await h.deliver(MSG.GET_SETTING_CONTEXT_RSP_NOTIFY, b('setting'), false);
    await h.deliver(MSG.CLEAR_DATA_NOTIFY, b('calendar'), false);
    await h.deliver(MSG.EVENT_UPDATE_NOTIFY, null, false);
    report('done');
    process.exit(0);
  },

  async replacement() {
    const h = await Harness.open({ addonPath: ADDON, register: false });
    const got = [];
    h.addon.RegisterRecvCommonMsg((text) => got.push(['first', text]));
    h.addon.RegisterRecvCommonMsg((text) => got.push(['second', text]));
    h.send(MSG.COMMON, b('one'));
    h.send(MSG.COMMON, b('two'));
    await until('two deliveries', () => got.length >= 2);
    await sleep(100);
    report(got.sort());
    process.exit(0);
  },

  async badRegistration() {
    const h = await Harness.open({ addonPath: ADDON, register: false });
    const thrown = [];
    for (const args of [[], [5]]) {
      try { h.addon.RegisterRecvCommonMsg(...args); thrown.push(null); } catch (e) { thrown.push(e.message); }
    }
    const dropped = await h.deliver(MSG.COMMON, b('dropped'), false);
    const got = [];
    h.addon.RegisterRecvCommonMsg((text) => got.push(text));
    h.send(MSG.COMMON, b('after'));
    await until('the delivery after a good registration', () => got.length);
    report({ thrown, dropped, got });
    process.exit(0);
  },

  // Init's edge cases; the process ends on its own, so the hooks run.
  async initCases() {
    const service = require('../../../tools/service/service');
    const svc = await service.start({ pipeName: 'iQuillonAssistant' });
    const addon = require(ADDON);
    const results = {};
    results.none = addon.Init();
    results.two = addon.Init('notepad', 'calendar');
    report({ mark: 'after no-op calls' });
    try { addon.Init(5); results.number = 'no throw'; } catch (e) { results.number = e.message; }
    results.unknown = addon.Init('Notepad');
    report({ mark: 'before notepad' });
    results.first = addon.Init('notepad');
    results.second = addon.Init('notepad');
    await awaitHandshake(svc, 0x1510000);
    results.returned = [results.none, results.two, results.unknown, results.first, results.second].map((v) => typeof v);
    report(results);
    await svc.stop();
  },

  async exports() {
    const addon = require(ADDON);
    report(Object.keys(addon).map((key) => ({ key, type: typeof addon[key], name: addon[key].name })));
    report({ init: typeof addon.Init('neither'), common: typeof addon.RegisterRecvCommonMsg(() => {}) });
    process.exit(0);
  },

  // Uninitialize of an environment whose layer never had a client.
  async emptyTeardown() {
    const addon = require(ADDON);
    addon.Init('unknown');
    report('ready');
  },

  async encrypted() {
    const h = await Harness.open({ addonPath: ADDON });
    const before = h.calls.length;
    assert.ok(h.svc.sendMessage(h.moduleId, { toModuleId: h.moduleId, msgId: MSG.COMMON, msgData: b('secret text'), encrypt: true }));
    await until('the decrypted delivery', () => h.calls[before]);
    report(h.calls[before]);
    process.exit(0);
  },

  // process.exit() while notifications stream in: library detach tears down.
  async exitDuringFlood() {
    const h = await Harness.open({ addonPath: ADDON });
    const stop = flood(h);
    await until('deliveries flowing', () => h.calls.length > 200);
    report({ delivered: h.calls.length });
    process.exit(0);
    stop();
  },

  // A worker loads the module beside the main thread, registers and
  // initialises, and ends while notifications stream in: its environment's
  // hook empties the shared registry and deletes the client.
  async workerTeardown() {
    if (!isMainThread) {
      const h = await Harness.open({ addonPath: ADDON });
      const stop = flood(h);
      await until('deliveries in the worker', () => h.calls.length > 200);
      stop();
      await h.svc.stop();
      // Leaves with its thread-safe functions still alive: the environment
      // is torn down by terminate().
      require('worker_threads').parentPort.postMessage(h.calls.length);
      return;
    }
    const addon = require(ADDON);
    const mainCalls = [];
    addon.RegisterRecvWorkFreeDay((t) => mainCalls.push(t));
    const worker = new Worker(__filename, { argv: ['workerTeardown'], workerData: {} });
    const delivered = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    const code = await worker.terminate();
    // The worker's Init made the one client; it is gone with the worker.
    addon.Init('calendar');
    report({ delivered, code });
    process.exit(0);
  },

  // The library stays loaded once a worker that first loaded it has ended, so
  // no load-time registration runs again: a worker, the main thread, another
  // worker, then the main thread's module again, each with working exports.
  // The first worker decrypts a notification: OpenSSL's init is what keeps
  // the DLL loaded on Windows.
  async reloadAfterWorker() {
    const { shapeProblems } = require('./exports');
    const use = () => {
      try {
        const addon = require(ADDON);
        addon.Init('unknown');  // a clean-up hook in this environment
        new addon.DataReport('1').AddInfo('x');  // the class of this environment
        return shapeProblems(addon);
      } catch (e) {
        return [e.message];
      }
    };
    if (!isMainThread) {
      const problems = use();
      if (workerData.decrypt && !problems.length) {
        const h = await Harness.open({ addonPath: ADDON, register: false });
        const got = [];
        h.addon.RegisterRecvCommonMsg((text) => got.push(text));
        assert.ok(h.svc.sendMessage(h.moduleId, { toModuleId: h.moduleId, msgId: MSG.COMMON, msgData: b('secret'), encrypt: true }));
        await until('the decrypted delivery', () => got.length);
        await h.svc.stop();
      }
      require('worker_threads').parentPort.postMessage(problems);
      return;
    }
    // Its registered callback keeps a worker alive: each one is terminated.
    const inWorker = async (decrypt) => {
      const worker = new Worker(__filename, { argv: ['reloadAfterWorker'], workerData: { decrypt } });
      const problems = await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
      await worker.terminate();
      return problems;
    };
    report({ worker: await inWorker(true) });
    report({ main: use() });
    report({ worker: await inWorker(false) });
    report({ main: use() });
  },

  // The service writes large messages from a worker thread while the first
  // call of the callback keeps the JavaScript thread busy, then lets it go.
  async busyCallback() {
    const flags = isMainThread ? new Int32Array(new SharedArrayBuffer(8)) : workerData.flags;  // [busy, released]
    if (!isMainThread) {
      const { parentPort } = require('worker_threads');
      const svc = await service.start({ pipeName: 'iQuillonAssistant' });
      parentPort.postMessage('listening');
      const flushed = await writeLarge(svc);
      await until('the busy callback', () => Atomics.load(flags, 0));
      const whileBusy = await settled(flushed);
      Atomics.store(flags, 1, 1);
      Atomics.notify(flags, 1);
      await until('every write', () => flushed() === LARGE.count);
      parentPort.postMessage({ whileBusy });
      return;
    }
    const worker = new Worker(__filename, { argv: ['busyCallback'], workerData: { flags } });
    await new Promise((resolve) => worker.once('message', resolve));
    const addon = require(ADDON);
    const got = [];
    addon.RegisterRecvCommonMsg((text) => {
      if (!Atomics.load(flags, 0)) {
        Atomics.store(flags, 0, 1);
        Atomics.wait(flags, 1, 0, 4 * WAIT_MS);
      }
      got.push(text.length === LARGE.size ? Number(text.slice(0, text.indexOf(' '))) : -1);
    });
    addon.Init('calendar');
    const { whileBusy } = await new Promise((resolve) => worker.once('message', resolve));
    await until('every delivery', () => got.length >= LARGE.count);
    await sleep(100);
    report({ whileBusy, got: got.sort((x, y) => x - y) });
    process.exit(0);
  },

  // Large messages that reach no callback: a key whose registration failed,
  // and a key with none.
  async droppedLarge() {
    const svc = await service.start({ pipeName: 'iQuillonAssistant' });
    const addon = require(ADDON);
    try { addon.RegisterRecvCommonMsg(5); } catch {}
    addon.Init('calendar');
    const flushed = await writeLarge(svc, (i) => (i % 2 ? MSG.COMMON : MSG.WORK_FREE_DAY));
    await until('every write', () => flushed() === LARGE.count);
    report({ flushed: flushed() });
    process.exit(0);
  },

  // The callback that keeps its thread busy runs in a worker that is then
  // terminated: its queued calls are dropped, and the pipe is read again.
  async busyWorkerEnded() {
    const flags = isMainThread ? new Int32Array(new SharedArrayBuffer(4)) : workerData.flags;  // [busy]
    if (!isMainThread) {
      const addon = require(ADDON);
      addon.RegisterRecvCommonMsg(() => {
        Atomics.store(flags, 0, 1);
        for (;;);
      });
      addon.Init('calendar');
      return;
    }
    const svc = await service.start({ pipeName: 'iQuillonAssistant' });
    const worker = new Worker(__filename, { argv: ['busyWorkerEnded'], workerData: { flags } });
    const flushed = await writeLarge(svc);
    await until('the busy callback', () => Atomics.load(flags, 0));
    const whileBusy = await settled(flushed);
    await worker.terminate();
    await until('every write', () => flushed() === LARGE.count);
    report({ whileBusy, after: flushed() });
    process.exit(0);
  },

  // Two JavaScript threads initialise the shared layer at once.
  async twoThreadsInit() {
    if (!isMainThread) {
      const addon = require(ADDON);
      for (let i = 0; i < workerData.rounds; i++) addon.Init('calendar');
      require('worker_threads').parentPort.postMessage('done');
      return;
    }
    const addon = require(ADDON);
    const rounds = 200;
    const worker = new Worker(__filename, { argv: ['twoThreadsInit'], workerData: { rounds } });
    for (let i = 0; i < rounds; i++) addon.Init('calendar');
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    report('done');
    process.exit(0);
  },
};

const name = process.argv[2];
if (!scenarios[name]) {
  console.error(`unknown scenario ${name}`);
  process.exit(2);
}
scenarios[name]().catch((err) => {
  report({ error: err.stack });
  process.exit(1);
});
