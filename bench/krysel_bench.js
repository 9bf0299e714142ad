'use strict';
// Krysel's speed through koffi against the floors it is held to:
//   buffer AES-256-GCM (1 MiB) vs `openssl speed` (the CPU's limit) and Node's cipher,
//   file encryption (64 MiB) vs cp of the same file (the I/O floor),
//   SHA-512 (1 MiB) vs Node's createHash.
// Usage: node bench/krysel_bench.js [build dir] [openssl speed bytes/s]
// Every figure is the best of several rounds: the machine may be busy.

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const buildDir = path.resolve(process.argv[2] || process.env.TZ6_BUILD_DIR || 'build/release');
const opensslBytesPerSec = Number(process.argv[3] || 0);
const krysel = require('../cryptokit/krysel').load(require('../cryptokit/krysel').libraryPath(buildDir));

const MiB = 1 << 20;
const ROUNDS = 7;

// Best throughput (bytes/s) of `rounds` rounds of fn, each round at least minMs long.
function best(bytesPerCall, fn, { rounds = ROUNDS, minMs = 150 } = {}) {
  for (let i = 0; i < 3; i++) fn();
  let top = 0;
  for (let r = 0; r < rounds; r++) {
    let calls = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    do {
      fn();
      calls++;
      elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    } while (elapsed * 1000 < minMs);
    top = Math.max(top, (bytesPerCall * calls) / elapsed);
  }
  return top;
}

const gb = (x) => `${(x / 1e9).toFixed(2)} GB/s`;
const rows = [];
function report(name, ours, floorName, floor, target) {
  const ratio = ours / floor;
  const verdict = target ? (ratio >= target ? `meets >= ${target}x` : `BELOW ${target}x`) : 'reported';
  rows.push({ name, ours, floorName, floor, ratio, verdict });
}

// Buffer encryption, 1 MiB.
{
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const plain = crypto.randomBytes(MiB);
  const out = Buffer.alloc(MiB);
  const tag = Buffer.alloc(16);
  const ours = best(MiB, () => {
    if (krysel.vidizizoreri_aead_encrypt(901, plain, MiB, null, 0, key, iv, 12, out, tag) !== MiB) throw new Error('encrypt failed');
  });
  const node = best(MiB, () => {
    const c = crypto.createCipheriv('aes-256-gcm', key, iv);
    c.update(plain);
    c.final();
    c.getAuthTag();
  });
  if (opensslBytesPerSec > 0) report('buffer AES-256-GCM 1 MiB', ours, 'openssl speed', opensslBytesPerSec, 0.9);
  report('buffer AES-256-GCM 1 MiB', ours, 'Node createCipheriv', node);
}

// File encryption, 64 MiB, against cp in the same folder.
{
  const size = 64 * MiB;
  const dir = fs.mkdtempSync(path.join(process.env.KRYSEL_BENCH_DIR || os.tmpdir(), 'krysel-bench-'));
  try {
    const input = path.join(dir, 'input');
    const empty = path.join(dir, 'empty');
    fs.writeFileSync(input, crypto.randomBytes(size));
    fs.writeFileSync(empty, '');
    const key = crypto.randomBytes(32);
    const iv = crypto.randomBytes(12);
    const tag = Buffer.alloc(16);
    const encOut = path.join(dir, 'encrypted');
    const cpOut = path.join(dir, 'copied');
    const seconds = (fn) => {
      const start = process.hrtime.bigint();
      fn();
      return Number(process.hrtime.bigint() - start) / 1e9;
    };
    const cp = (from, to) => {
      if (spawnSync('cp', [from, to]).status !== 0) throw new Error('cp failed');
    };
    const encrypt = () => {
      if (krysel.vidizizoreri_aead_file_encrypt(901, input, null, 0, key, iv, 12, encOut, tag) !== size) throw new Error('file encrypt failed');
    };
    // Dirty pages of the fresh input would otherwise be written back during the first rounds.
    spawnSync('sync');
    // Rounds interleave, so both sides see the same machine; cp's time is
    // taken less the cost of starting cp at all.
    let oursBest = Infinity;
    let cpBest = Infinity;
    let spawnBest = Infinity;
    for (let r = 0; r < ROUNDS + 3; r++) {
      oursBest = Math.min(oursBest, seconds(encrypt));
      spawnBest = Math.min(spawnBest, seconds(() => cp(empty, path.join(dir, 'empty-copy'))));
      cpBest = Math.min(cpBest, seconds(() => cp(input, cpOut)));
    }
    const ours = size / oursBest;
    report('file encryption 64 MiB', ours, 'cp (less its start-up)', size / Math.max(cpBest - spawnBest, 1e-6), 0.6);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// SHA-512, 1 MiB.
{
  const data = crypto.randomBytes(MiB);
  const digest = Buffer.alloc(64);
  const len = [0];
  const ours = best(MiB, () => krysel.vidizizoreri_md_generate(674, data, MiB, digest, len));
  const node = best(MiB, () => crypto.createHash('sha512').update(data).digest());
  report('SHA-512 1 MiB', ours, 'Node createHash', node, 0.95);
}

console.log(`Krysel (${path.relative(process.cwd(), buildDir) || '.'}) on ${os.cpus()[0].model}, ${os.cpus().length} CPUs`);
for (const r of rows) {
  console.log(`${r.name.padEnd(26)} ${gb(r.ours).padStart(11)}  vs ${r.floorName.padEnd(24)} ${gb(r.floor).padStart(11)}  ratio ${r.ratio.toFixed(2)}x  ${r.verdict}`);
}
