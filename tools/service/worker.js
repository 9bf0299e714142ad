'use strict';
// The stand-in service on a worker thread, for tests whose JavaScript thread
// blocks in a native call (the synchronous switch-state query): the service
// keeps answering while the test's own event loop stands still. Behaviour is
// set before the blocking call, through the service's test API.

const { Worker, isMainThread, parentPort, workerData } = require('worker_threads');

// Received records as plain data: the connection becomes its id.
function plainRecord(r) {
  const { connection, ...rest } = r;
  return { connectionId: connection.id, pid: connection.pid, ...rest };
}

function serveInWorker() {
  const service = require('./service');
  const { pipeName, logLines } = workerData;
  let current = null;
  let restartTimer = null;
  const log = logLines ? (line) => parentPort.postMessage({ log: line }) : undefined;
  const settings = [];  // test API calls replayed on every restarted service

  const commands = {
    async start() {
      current = await service.start({ pipeName, log });
      for (const [method, args] of settings) current[method](...args);
    },
    // Stops listening (dropping every connection) and listens again after downMs.
    async pause(downMs) {
      if (current) await current.stop();
      current = null;
      restartTimer = setTimeout(() => {
        restartTimer = null;
        commands.start().catch((err) => parentPort.postMessage({ log: `restart failed: ${err.message}` }));
      }, downMs);
    },
    setSwitchReply(how) { settings.push(['setSwitchReply', [how]]); if (current) current.setSwitchReply(how); },
    setSwitchState(on) { settings.push(['setSwitchState', [on]]); if (current) current.setSwitchState(on); },
    sendMessage(moduleId, fields) { return current ? current.sendMessage(moduleId, fields) : false; },
    listening() { return current !== null; },
    messages() { return current ? current.messages.map(plainRecord) : []; },
    connections() { return current ? current.connections.map((c) => ({ id: c.id, pid: c.pid, modules: c.modules })) : []; },
    clearMessages() { if (current) current.messages.length = 0; },
    async stop() {
      clearTimeout(restartTimer);
      if (current) await current.stop();
      current = null;
    },
  };

  parentPort.on('message', async ({ id, method, args }) => {
    try {
      parentPort.postMessage({ id, result: await commands[method](...args) });
    } catch (err) {
      parentPort.postMessage({ id, error: err.message });
    }
  });
}

class ServiceWorker {
  constructor(worker, log) {
    this.worker = worker;
    this.nextId = 1;
    this.pending = new Map();
    worker.on('message', (m) => {
      if (m.log !== undefined) return log && log(m.log);
      const p = this.pending.get(m.id);
      this.pending.delete(m.id);
      if (m.error !== undefined) p.reject(new Error(m.error));
      else p.resolve(m.result);
    });
  }

  call(method, ...args) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, method, args });
    });
  }

  setSwitchReply(how) { return this.call('setSwitchReply', how); }
  setSwitchState(on) { return this.call('setSwitchState', on); }
  sendMessage(moduleId, fields) { return this.call('sendMessage', moduleId, fields); }
  pause(downMs) { return this.call('pause', downMs); }
  listening() { return this.call('listening'); }
  connections() { return this.call('connections'); }
  clearMessages() { return this.call('clearMessages'); }

  // Every received record; payloads and packet byte fields as Buffers.
  async messages() {
    const records = await this.call('messages');
    for (const r of records) {
      for (const k of ['iv', 'msgData', 'extData']) r.packet[k] = Buffer.from(r.packet[k]);
      if (r.payload) r.payload = Buffer.from(r.payload);
    }
    return records;
  }

  async stop() {
    await this.call('stop');
    await this.worker.terminate();
  }
}

// Starts a service on \\.\pipe\<pipeName> in a worker thread; resolves with
// its proxy once it listens (or at once with listen: false; start() later).
// log receives the service's lines on this thread.
async function startInWorker({ pipeName, log, listen = true } = {}) {
  const worker = new Worker(__filename, { workerData: { pipeName, logLines: Boolean(log) } });
  const proxy = new ServiceWorker(worker, log);
  proxy.start = () => proxy.call('start');
  if (listen) await proxy.start();
  return proxy;
}

module.exports = { startInWorker };

if (!isMainThread && workerData && workerData.pipeName !== undefined) serveInWorker();
