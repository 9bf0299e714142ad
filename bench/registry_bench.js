'use strict';
// Reads per second of one existing REG_SZ value: TzOfficeSdk's
// GetRegistryValue from JavaScript (its log line included, to a log file as
// in the apps), beside the same read from C++ through DE::Registry and the
// layer, and a bare SQLite lookup by key, all on one store in one run.
//   node bench/registry_bench.js [build dir]

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');

const child = process.argv[2] === '--child';
const buildDir = path.resolve((!child && process.argv[2]) || process.env.TZ6_BUILD_DIR || path.join(__dirname, '../build/release'));
const addonPath = path.join(buildDir, 'napi', 'TzOfficeSdk.node');
const cppBench = path.join(buildDir, 'bench', 'registry_bench');
const DURATION_MS = 2000;

if (child) {
  // Measures in a process whose standard output (the addon's log) goes nowhere.
  const addon = require(addonPath);
  addon.SetRegistryValue('HKEY_CURRENT_USER', '\\Software\\tz6-bench', 'Name', 'REG_SZ', 'abc');
  const expected = '{"resultCode":true,"type":"REG_SZ","value":"abc"}';
  let reads = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(DURATION_MS) * 1000000n;
  let now = start;
  while (now < end) {
    for (let i = 0; i < 100; i++) {
      if (addon.GetRegistryValue('HKEY_CURRENT_USER', '\\Software\\tz6-bench', 'Name') !== expected) process.exit(3);
    }
    reads += 100;
    now = process.hrtime.bigint();
  }
  fs.writeSync(2, JSON.stringify({ perSecond: reads / (Number(now - start) / 1e9) }) + '\n');
  process.exit(0);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tz6-registry-bench-'));
const logDir = path.join(root, 'drive_c', 'ProgramData', 'Ziviz', 'Palvorin', 'log', 'usr');
fs.mkdirSync(logDir, { recursive: true });
const env = {
  ...process.env,
  TZ6_BUILD_DIR: buildDir,
  WINPORT_REGISTRY: path.join(root, 'registry.sqlite3'),
  WINPORT_ELEVATED: '0',
  WINPORT_DRIVE_C: path.join(root, 'drive_c'),
};
try {
  const measured = spawnSync(process.execPath, [__filename, '--child'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  if (measured.status !== 0) throw new Error(`JavaScript measurement failed: ${measured.stderr}`);
  const js = JSON.parse(measured.stderr.toString().trim().split('\n').pop()).perSecond;
  const cpp = JSON.parse(execFileSync(cppBench, ['--benchmark_format=json', '--benchmark_min_time=1'], { env }).toString());
  const rate = (name) => cpp.benchmarks.find((b) => b.name === name).items_per_second;
  const rows = [
    ['JavaScript GetRegistryValue (with its log line)', js],
    ['C++ DE::Registry::ReadString', rate('BM_RegistryReadString')],
    ['C++ layer: RegOpenKeyExW + 2x RegQueryValueExW + RegCloseKey', rate('BM_LayerOpenQueryClose')],
    ['bare SQLite lookup by key', rate('BM_SqliteLookup')],
  ];
  const floor = rows[rows.length - 1][1];
  for (const [name, perSecond] of rows) {
    console.log(`${name.padEnd(64)} ${Math.round(perSecond).toString().padStart(9)} reads/s  ${(floor / perSecond).toFixed(1).padStart(5)}x the SQLite lookup's time`);
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
