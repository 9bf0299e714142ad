'use strict';
// Runs one scenario script of the addon tests in a process of its own, with a
// private pipe folder and drive C, and parses what it wrote: the "@@ <json>"
// reports and the addon's log lines.

const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const ADDON = path.join(process.env.TZ6_BUILD_DIR || path.resolve(__dirname, '../../../build/release'), 'napi', 'TzOfficeSdk.node');
const SCENARIO = path.join(__dirname, 'scenario.js');
const KEY = '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f';
const LOG_SUBDIR = path.join('ProgramData', 'Ziviz', 'Palvorin', 'log', 'usr');
const HANG_MS = 60000;  // a scenario still running then has hung

const LINE = /^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})\[(\d+)\]\[(\d+)\] \[(DEBUG|WARN|ERROR)\] - \[TzOfficeSdk\] (.*) \(([^[]+)\[(\d+)\]\)$/;

// A scenario's standard output: its "@@ <json>" reports and the addon's log lines.
function parseOutput(stdout) {
  const lines = stdout.split('\n').filter(Boolean);
  const reports = lines.filter((l) => l.startsWith('@@ ')).map((l) => JSON.parse(l.slice(3)));
  const logLines = lines.filter((l) => !l.startsWith('@@ ')).map((l) => {
    const m = LINE.exec(l);
    assert.ok(m, `malformed log line ${JSON.stringify(l)}`);
    return { level: m[4], text: m[5], fn: m[6], raw: l };
  });
  return { lines, reports, logLines };
}

// Runs one scenario; `prepare(logDir)` may lay out the log folder first
// (which the addon never makes). Resolves with its exit, reports, log lines
// on stdout, and the log files it left. `script` defaults to scenario.js.
function run(name, { script = SCENARIO, prepare, makeLogDir = true, env = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tzoffice-test-'));
  const pipes = path.join(root, 'pipes');
  fs.mkdirSync(pipes, { mode: 0o700 });
  const logDir = path.join(root, 'drive_c', LOG_SUBDIR);
  if (makeLogDir) fs.mkdirSync(logDir, { recursive: true });
  if (prepare) prepare(logDir);
  const child = spawn(process.execPath, [script, name], {
    env: { ...process.env, TZ6_ADDON: ADDON, WINPORT_DRIVE_C: path.join(root, 'drive_c'), WINPORT_PIPE_DIR: pipes, TZ6_PAYLOAD_KEY: KEY, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), HANG_MS);
  return new Promise((resolve) => child.on('close', (code, signal) => {
    clearTimeout(timer);
    const { lines, reports, logLines } = parseOutput(stdout);
    const files = {};
    if (fs.existsSync(logDir)) for (const f of fs.readdirSync(logDir)) files[f] = fs.readFileSync(path.join(logDir, f), 'latin1');
    fs.rmSync(root, { recursive: true, force: true });
    resolve({ code, signal, stderr, reports, lines, logLines, files });
  }));
}

function assertClean(r) {
  assert.equal(r.signal, null, `killed by ${r.signal}\n${r.stderr}`);
  assert.equal(r.code, 0, `exit ${r.code}\n${r.stderr}\n${JSON.stringify(r.reports)}`);
}

const texts = (r, fn) => r.logLines.filter((l) => !fn || l.fn === fn).map((l) => `${l.level} ${l.text}`);

module.exports = { run, parseOutput, assertClean, texts, ADDON, KEY, LOG_SUBDIR };
