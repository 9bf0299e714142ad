'use strict';
// Brivel's SendIPCMessage from Node through koffi: calls per second with a
// 200-byte JSON message while the stand-in service (another process) reads
// them, without and with a log function registered, and the rate at which the
// messages reach the service.
// Usage: node bench/brivel_bench.js [build dir]   (default build/release; build Brivel first)
// Every call rate is the best of several rounds: the machine may be busy.

const { fork } = require('child_process');
const { once } = require('events');
const fs = require('fs');
const os = require('os');
const path = require('path');

const MODULE = 0x1600000;
const BENCH_MSG_ID = 0x7001;
const ROUNDS = 5;
const CALLS_PER_ROUND = 50000;

if (process.argv[2] === '--service') {
  // The reading side: counts the benchmark's messages.
  const svc = require('../tools/service/service');
  svc.start().then((service) => {
    let received = 0;
    service.on('message', (r) => {
      if (r.packet.msgId === BENCH_MSG_ID) received++;
      // The service keeps every record; the benchmark needs only the count.
      service.messages.length = 0;
    });
    process.on('message', async (msg) => {
      if (msg.query) {
        process.send({ received, connected: service.connections.some((c) => c.modules.includes(MODULE)) });
      } else if (msg.stop) {
        await service.stop();
        process.disconnect();
      }
    });
    process.send({ ready: true });
  });
  return;
}

const buildDir = path.resolve(process.argv[2] || process.env.TZ6_BUILD_DIR || 'build/release');
const pipeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-bench-'));
process.env.WINPORT_PIPE_DIR = pipeDir;
const koffi = require('koffi');
const bridge = require('../bridge/brivel');
const brivel = bridge.load(bridge.libraryPath(buildDir));

// Exactly 200 bytes of JSON text.
function message() {
  const head = `{"msgId":${BENCH_MSG_ID},"toModuleId":${0x1610000},"fromModuleId":0,"msgData":{"text":"`;
  const tail = '"}}';
  const text = head + 'x'.repeat(200 - head.length - tail.length) + tail;
  if (Buffer.byteLength(text) !== 200) throw new Error('message is not 200 bytes');
  return text;
}

async function ask(child, msg) {
  child.send(msg);
  const [reply] = await once(child, 'message');
  return reply;
}

let posted = 0;

// Waits until the service has read every message posted so far.
async function drain(child) {
  for (let waited = 0; waited < 60000; waited += 20) {
    if ((await ask(child, { query: true })).received >= posted) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('not every message reached the service');
}

// Best call rate over the rounds; each round starts with the pipe drained.
async function rounds(child, text) {
  let best = 0;
  for (let r = 0; r < ROUNDS; r++) {
    await drain(child);
    const start = process.hrtime.bigint();
    for (let i = 0; i < CALLS_PER_ROUND; i++) {
      if (brivel.SendIPCMessage(text) !== 0) throw new Error('SendIPCMessage failed');
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    posted += CALLS_PER_ROUND;
    best = Math.max(best, CALLS_PER_ROUND / seconds);
  }
  return best;
}

async function main() {
  const child = fork(__filename, ['--service'], { env: { ...process.env, WINPORT_PIPE_DIR: pipeDir } });
  await once(child, 'message');
  if (brivel.Initialize(MODULE) !== 0) throw new Error('Initialize failed');
  while (!(await ask(child, { query: true })).connected) await new Promise((r) => setTimeout(r, 20));

  const text = message();
  for (let i = 0; i < 2000; i++, posted++) brivel.SendIPCMessage(text);
  const plain = await rounds(child, text);
  const logFunction = brivel.logFunction(() => {});
  brivel.RegisterLogFunction(logFunction);
  const logged = await rounds(child, text);
  brivel.Uninitialize();

  // End to end: from the first post of a batch until the service has read its last message.
  await drain(child);
  brivel.Initialize(MODULE);
  const start = process.hrtime.bigint();
  for (let i = 0; i < CALLS_PER_ROUND; i++, posted++) brivel.SendIPCMessage(text);
  await drain(child);
  const endToEnd = CALLS_PER_ROUND / (Number(process.hrtime.bigint() - start) / 1e9);

  console.log(`SendIPCMessage, 200-byte JSON, through koffi (best of ${ROUNDS} x ${CALLS_PER_ROUND} calls):`);
  console.log(`  no log function:      ${Math.round(plain).toLocaleString('en')} calls/s`);
  console.log(`  with a log function:  ${Math.round(logged).toLocaleString('en')} calls/s (one JS call per line)`);
  console.log(`  end to end:           ${Math.round(endToEnd).toLocaleString('en')} messages/s read by the service`);

  brivel.Uninitialize();
  koffi.unregister(logFunction);
  const exited = once(child, 'exit');
  child.send({ stop: true });
  await exited;
  fs.rmSync(pipeDir, { recursive: true, force: true });
}

main().catch((err) => {
  console.error(`brivel_bench failed: ${err.message}`);
  process.exitCode = 1;
});
