'use strict';
// TzOfficeSdk's delivery path: notifications/s from a peer (the stand-in
// service in another process) to a JavaScript callback, 64-byte text, and
// the latency from the peer's write to the callback (p50/p99), beside the
// ceiling measured in the same run: a bare thread-safe function fed by a
// native thread with the same 64-byte strings (bench/tsfn_ceiling.cpp).
// The addon's log lines (one per notification) go to its file and to a
// discarded standard output.
//   node bench/tzoffice_bench.js [build dir] [--count N] [--reps N]

const fs = require('fs');
const os = require('os');
const path = require('path');
const { fork } = require('child_process');
const { performance } = require('perf_hooks');

const CALENDAR = 0x1450000;
const MSG_COMMON = 0x1440010;
const now = () => performance.timeOrigin + performance.now();  // ms, comparable across processes

function parseArgs(argv) {
  const o = { build: path.resolve(__dirname, '../build/release'), count: 100000, reps: 3, latency: 2000 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--count') o.count = Number(argv[++i]);
    else if (argv[i] === '--reps') o.reps = Number(argv[++i]);
    else if (!argv[i].startsWith('--')) o.build = path.resolve(argv[i]);
  }
  return o;
}

// A 64-byte text whose start carries the peer's write time.
function stamped(t) {
  return Buffer.from(t.toFixed(4).padEnd(64, '.'));
}

async function peer() {
  const service = require('../tools/service/service');
  const svc = await service.start({ pipeName: 'iQuillonAssistant' });
  const handshake = await svc.waitFor((r) => r.handshake && r.handshake.modules.includes(CALENDAR), 30000);
  const conn = svc.connections.find((c) => c.modules.includes(CALENDAR));
  const packet = (data) => service.frame({ toModuleId: CALENDAR, fromModuleId: 0x10000, msgId: MSG_COMMON, msgType: -1,
    reserved: -1, uniqId: 0, encrypted: false, iv: Buffer.alloc(0), msgData: data });
  process.on('message', async (m) => {
    if (m.op === 'flood') {
      // Frames built beforehand and written in large batches: the peer is not the limit.
      const one = packet(Buffer.alloc(64, 'y'));
      const batch = Buffer.concat(Array(1000).fill(one));
      const start = now();
      for (let sent = 0; sent < m.count; sent += 1000) {
        const n = Math.min(1000, m.count - sent);
        if (!conn.socket.write(n === 1000 ? batch : batch.subarray(0, n * one.length))) {
          await new Promise((r) => conn.socket.once('drain', r));
        }
      }
      process.send({ op: 'flooded', start });
    } else if (m.op === 'paced') {
      for (let i = 0; i < m.count; i++) {
        conn.socket.write(packet(stamped(now())));
        await new Promise((r) => setTimeout(r, m.gapMs));
      }
      process.send({ op: 'paced' });
    } else if (m.op === 'stop') {
      await svc.stop();
      process.exit(0);
    }
  });
  process.send({ op: 'ready', pid: handshake.handshake.pid });
}

function addon() {
  const opts = JSON.parse(process.env.TZ6_BENCH);
  const sdk = require(path.join(opts.build, 'napi', 'TzOfficeSdk.node'));
  const ceiling = require(path.join(opts.build, 'bench', 'tsfn_ceiling.node'));
  let onText = () => {};
  sdk.RegisterRecvCommonMsg((text) => onText(text));
  sdk.Init('calendar');
  process.on('message', (m) => {
    if (m.op === 'ceiling') {
      let n = 0;
      const start = now();
      ceiling.feed(m.count, () => {
        if (++n === m.count) process.send({ op: 'ceiling', ms: now() - start });
      });
    } else if (m.op === 'count') {
      let n = 0;
      onText = () => {
        if (++n === m.count) process.send({ op: 'counted', end: now() });
      };
      process.send({ op: 'counting' });
    } else if (m.op === 'latency') {
      const samples = [];
      onText = (text) => {
        samples.push(now() - Number(text.slice(0, text.indexOf('.', text.indexOf('.') + 1))));
        if (samples.length === m.count) process.send({ op: 'latencies', samples });
      };
      process.send({ op: 'counting' });
    } else if (m.op === 'exit') {
      process.exit(0);
    }
  });
}

function next(child, op) {
  return new Promise((resolve) => {
    const on = (m) => {
      if (m.op !== op) return;
      child.off('message', on);
      resolve(m);
    };
    child.on('message', on);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tzoffice-bench-'));
  const pipes = path.join(root, 'pipes');
  fs.mkdirSync(pipes, { mode: 0o700 });
  fs.mkdirSync(path.join(root, 'c', 'ProgramData', 'Ziviz', 'Palvorin', 'log', 'usr'), { recursive: true });
  const env = { ...process.env, WINPORT_PIPE_DIR: pipes, WINPORT_DRIVE_C: path.join(root, 'c'), TZ6_BENCH: JSON.stringify(o) };
  const svc = fork(__filename, ['--peer'], { env, stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const sdk = fork(__filename, ['--addon'], { env, stdio: ['ignore', 'ignore', 'inherit', 'ipc'] });
  await next(svc, 'ready');

  const rates = [];
  const ceilings = [];
  for (let r = 0; r < o.reps; r++) {
    sdk.send({ op: 'ceiling', count: o.count });
    ceilings.push(o.count / ((await next(sdk, 'ceiling')).ms / 1000));

    sdk.send({ op: 'count', count: o.count });
    await next(sdk, 'counting');
    svc.send({ op: 'flood', count: o.count });
    const [{ start }, { end }] = await Promise.all([next(svc, 'flooded'), next(sdk, 'counted')]);
    rates.push(o.count / ((end - start) / 1000));
  }
  sdk.send({ op: 'latency', count: o.latency });
  await next(sdk, 'counting');
  svc.send({ op: 'paced', count: o.latency, gapMs: 1 });
  const { samples } = await next(sdk, 'latencies');

  const k = (x) => `${(x / 1000).toFixed(1)}k/s`;
  console.log(`notifications, 64-byte text, peer -> JavaScript callback (${o.count} per run, ${o.reps} runs):`);
  console.log(`  addon:   median ${k(median(rates))}  (min ${k(Math.min(...rates))}, max ${k(Math.max(...rates))})`);
  console.log(`  ceiling: median ${k(median(ceilings))}  (bare thread-safe function from a native thread)`);
  console.log(`  ratio:   ${(median(rates) / median(ceilings)).toFixed(2)}  (target >= 0.5)`);
  console.log(`latency, peer write -> callback, ${o.latency} messages 1 ms apart: p50 ${(pct(samples, 0.5) * 1000).toFixed(0)} us, p99 ${(pct(samples, 0.99) * 1000).toFixed(0)} us`);
  svc.send({ op: 'stop' });
  sdk.send({ op: 'exit' });
  await Promise.all([new Promise((r) => svc.once('exit', r)), new Promise((r) => sdk.once('exit', r))]);
  fs.rmSync(root, { recursive: true, force: true });
}

if (process.argv.includes('--peer')) peer();
else if (process.argv.includes('--addon')) addon();
else main().catch((e) => { console.error(e); process.exit(1); });
