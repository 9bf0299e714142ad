'use strict';
// The switch-state query's round trip, from the JavaScript call to the
// returned number, p50 and p99, against a native peer that answers at once
// (sync_peer), beside the pipe client's own echo round trip measured by
// pipe_bench in the same run. Target: query p50 <= 1.5x the echo p50.
// The addon logs three lines per query, to its file and to standard output
// (here /dev/null), as it does in the apps.
// With --gap the queries are that many milliseconds apart, and the figures
// include the processor time the process spends per query.
//   node bench/switch_state_bench.js [build dir] [--count N] [--reps N] [--gap MS]

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args.splice(i, 2)[1]) : fallback;
};

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

// In the child: the addon against the peer; timings go back over IPC.
async function measure(addonPath, count, gapMs) {
  const addon = require(addonPath);
  addon.Init('calendar');
  const deadline = Date.now() + 10000;
  while (addon.GetSwitchStateByAppName('calendar') !== 1) {
    if (Date.now() > deadline) throw new Error('the peer never answered');
  }
  for (let i = 0; i < 500; i++) addon.GetSwitchStateByAppName('calendar');
  const us = new Float64Array(count);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const cpuBefore = process.cpuUsage();
  for (let i = 0; i < count; i++) {
    if (gapMs > 0) Atomics.wait(pause, 0, 0, gapMs);
    const start = process.hrtime.bigint();
    const state = addon.GetSwitchStateByAppName('calendar');
    us[i] = Number(process.hrtime.bigint() - start) / 1000;
    if (state !== 1) throw new Error(`query ${i} gave ${state}`);
  }
  const cpu = process.cpuUsage(cpuBefore);
  us.sort();
  process.send({ p50: percentile(us, 0.5), p99: percentile(us, 0.99), cpu: (cpu.user + cpu.system) / count });
  process.exit(0);
}

function runChild(buildDir, count, gapMs, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [__filename, '--child', path.join(buildDir, 'napi', 'TzOfficeSdk.node'), String(count), String(gapMs)], {
      env, stdio: ['ignore', 'ignore', 'inherit', 'ipc'],
    });
    let result = null;
    child.on('message', (m) => { result = m; });
    child.on('exit', (code) => (result ? resolve(result) : reject(new Error(`measuring child exited ${code}`))));
  });
}

function startPeer(buildDir, env) {
  const peer = spawn(path.join(buildDir, 'bench', 'sync_peer'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    peer.stdout.once('data', (d) => (String(d).startsWith('ready') ? resolve(peer) : reject(new Error(String(d)))));
    peer.once('error', reject);
  });
}

async function main() {
  const count = option('--count', 5000);
  const reps = option('--reps', 3);
  const gapMs = option('--gap', 0);
  const buildDir = path.resolve(args[0] || path.join(__dirname, '..', 'build', 'release'));
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'switch-bench-'));
  const pipes = path.join(root, 'pipes');
  fs.mkdirSync(pipes, { mode: 0o700 });
  fs.mkdirSync(path.join(root, 'drive_c', 'ProgramData', 'Ziviz', 'Palvorin', 'log', 'usr'), { recursive: true });
  const env = { ...process.env, WINPORT_PIPE_DIR: pipes, WINPORT_DRIVE_C: path.join(root, 'drive_c') };

  // Query and echo alternate run by run, so both see the same machine.
  const runs = [];
  for (let r = 0; r < reps; r++) {
    const peer = await startPeer(buildDir, env);
    const query = await runChild(buildDir, count, gapMs, env);
    peer.stdin.end();
    await new Promise((resolve) => peer.once('exit', resolve));
    runs.push({ query, echo: echoRoundTrip(buildDir) });
  }
  fs.rmSync(root, { recursive: true, force: true });

  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const fmt = (v) => v.toFixed(1).padStart(8);
  const of = (pick) => median(runs.map(pick));
  const spacing = gapMs > 0 ? `, ${gapMs} ms apart` : '';
  console.log(`switch-state query round trip, ${count} per run${spacing}, ${reps} runs (median of runs, us)`);
  console.log(`  query p50 ${fmt(of((x) => x.query.p50))}   p99 ${fmt(of((x) => x.query.p99))}   processor time per query ${fmt(of((x) => x.query.cpu))}`);
  console.log(`  pipe_bench echo p50 ${fmt(of((x) => x.echo.p50))}   p99 ${fmt(of((x) => x.echo.p99))}`);
  const ratios = runs.map((x) => x.query.p50 / x.echo.p50);
  console.log(`  query p50 / echo p50: ${median(ratios).toFixed(2)} (per run ${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)}; target <= 1.50)`);
}

// pipe_bench's round trip of a 64-byte message through an echo peer, one run.
function echoRoundTrip(buildDir) {
  const out = spawnSync(path.join(buildDir, 'bench', 'pipe_bench'), ['--reps', '1', '--only', 'rtt'], { encoding: 'utf8' }).stdout || '';
  const value = (what) => {
    const m = new RegExp(`^\\s+connection ${what}\\s+([\\d.]+)`, 'm').exec(out);
    if (!m) throw new Error(`no "connection ${what}" line from pipe_bench`);
    return Number(m[1]);
  };
  return { p50: value('p50'), p99: value('p99') };
}

if (process.argv[2] === '--child') {
  measure(process.argv[3], Number(process.argv[4]), Number(process.argv[5])).catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
} else {
  main().catch((err) => {
    console.error(err.message);
    process.exitCode = 1;
  });
}
