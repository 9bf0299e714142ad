'use strict';
// The pipe client end to end on the Windows API: the stand-in service runs in
// Windows node.exe under Wine on the real pipe, two ipc_peer.exe processes
// talk through it, and Brivel.dll posts through koffi. Run by Linux node
// (ctest), which drives the Wine processes.
//   node ipc_e2e.js --node-exe F --koffi-modules D --peer F --build-dir D
//
// Its own Wine prefix: the suite's other tests run in the leg's prefix at the
// same time, and their clients would connect to this service's pipe too.

const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn, spawnSync } = require('child_process');
const { wineEnv, win } = require('./wine_env');

const CALENDAR = 0x1450000;
const NOTEPAD = 0x1510000;
const BRIVEL = 0x2d00000;
const MSG = 0x1450099;
const WAIT_MS = 60000;       // one step under Wine on a loaded machine
const OVERALL_MS = 150000;   // below the ctest time-out, so cleanup always runs

const opts = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const k of ['node-exe', 'koffi-modules', 'peer', 'build-dir']) {
  if (!opts[k]) { console.error(`missing --${k}`); process.exit(2); }
  opts[k] = path.resolve(opts[k]);
}

const source = path.resolve(__dirname, '../../..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tz6-e2e-'));
const env = wineEnv(work, {
  // Fresh per run and never printed.
  TZ6_PAYLOAD_KEY: crypto.randomBytes(32).toString('hex'),
});

const children = new Set();
const logs = [];   // files shown when the check fails

function cleanup() {
  for (const child of children) {
    try { child.kill('SIGKILL'); } catch {}
  }
  // Ends every process of this prefix, the services included.
  spawnSync('wineserver', ['-k'], { env, stdio: 'ignore', timeout: 20000 });
  spawnSync('wineserver', ['-w'], { env, stdio: 'ignore', timeout: 20000 });
  fs.rmSync(work, { recursive: true, force: true });
}
process.on('exit', cleanup);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => process.exit(1));
// Killed outright (a ctest time-out), this process runs no cleanup: a watcher
// outside its process tree does it, else node.exe would keep the prefix alive.
spawn('sh', ['-c', '(while kill -0 "$OWNER" 2>/dev/null; do sleep 1; done; ' +
  '[ -d "$WINEPREFIX" ] && wineserver -k; rm -rf "$WORK") </dev/null >/dev/null 2>&1 &'],
{ env: { ...env, OWNER: String(process.pid), WORK: work }, stdio: 'ignore' });

function fail(message) {
  console.error(`FAIL: ${message}`);
  for (const file of logs) {
    let text = '';
    try { text = fs.readFileSync(file, 'utf8'); } catch {}
    console.error(`--- ${path.basename(file)} ---\n${text}`);
  }
  process.exit(1);
}
setTimeout(() => fail(`not done within ${OVERALL_MS / 1000} s`), OVERALL_MS).unref();

function wine(args, stdio, extraEnv = {}) {
  const child = spawn('wine', args, { env: { ...env, ...extraEnv }, stdio, cwd: work });
  children.add(child);
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    children.delete(child);
    resolve(code ?? signal);
  }));
  return child;
}

// Runs a Wine command with no stdio, so Wine's services it may start never
// hold this process's output open.
async function quiet(...args) {
  const code = await wine(args, 'ignore').exited;
  if (code !== 0) fail(`wine ${args.join(' ')} exited with ${code}`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, find, timeoutMs = WAIT_MS) {
  for (const start = Date.now(); ; await sleep(50)) {
    const found = find();
    if (found) return found;
    if (Date.now() - start > timeoutMs) fail(`timed out waiting for ${what}`);
  }
}

// Lines of a log file; a last line still being written is left out.
function fileLines(file) {
  let text = '';
  try { text = fs.readFileSync(file, 'utf8'); } catch {}
  return text.split(/\r?\n/).slice(0, -1);
}

// A file for a Wine process's output: node.exe dies with EBADF on a pipe.
function outFile(name) {
  const file = path.join(work, name);
  logs.push(file);
  return fs.openSync(file, 'w');
}

// One ipc_peer.exe: commands on a stdin pipe, stdout lines collected.
class Peer {
  constructor(name, moduleId, ...msgIds) {
    this.name = name;
    this.proc = wine([opts.peer, String(moduleId), ...msgIds.map(String)], ['pipe', 'pipe', outFile(`${name}.err`)]);
    this.lines = [];
    this.proc.exited.then((code) => this.quitting || fail(`${name} exited with ${code}`));
    readline.createInterface({ input: this.proc.stdout }).on('line', (l) => this.lines.push(l.replace(/\r$/, '')));
  }

  wait(what, pred) {
    return until(`${this.name}: ${what} (has ${JSON.stringify(this.lines)})`, () => this.lines.find(pred));
  }

  post(to, msgId, encrypt, payload) {
    this.proc.stdin.write(`post ${to} ${msgId} ${encrypt ? 1 : 0} ${payload}\n`);
  }

  async quit() {
    this.quitting = true;
    this.proc.stdin.end('quit\n');
    const code = await Promise.race([this.proc.exited, sleep(WAIT_MS).then(() => 'no exit')]);
    if (code !== 0) fail(`${this.name} exited with ${code}`);
  }
}

const hex = (text) => Buffer.from(text).toString('hex');
const h = (v) => '0x' + v.toString(16);
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function main() {
  const t0 = Date.now();
  fs.mkdirSync(env.WINEPREFIX);
  await quiet('wineboot', '-i');
  await quiet('cmd', '/c', 'exit');
  // Without a debugger configured a crash exits 0; cleared, it exits non-zero.
  await quiet('reg', 'add', 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug',
    '/v', 'Debugger', '/t', 'REG_SZ', '/d', '', '/f');
  // node.exe 20 refuses Wine's default (Windows 7).
  await quiet('winecfg', '-v', 'win10');
  const tPrefix = Date.now();

  const serviceLog = path.join(work, 'service.log');
  const service = wine([opts['node-exe'], win(path.join(source, 'tools/service/cli.js')), '--pipe', 'iQuillonAssistant'],
    ['ignore', outFile('service.log'), outFile('service.err')]);
  service.exited.then((code) => fail(`the service exited with ${code}`));
  await until('the service to listen', () => fileLines(serviceLog).find((l) =>
    / listening on \\\\\.\\pipe\\iQuillonAssistant at \\\\\.\\pipe\\iQuillonAssistant; payload key: loaded$/.test(l)));

  const calendar = new Peer('calendar', CALENDAR);
  const notepad = new Peer('notepad', NOTEPAD, MSG);
  await calendar.wait('ready', (l) => l === 'ready');
  await notepad.wait('ready', (l) => l === 'ready');
  // Posting before the handshake reaches the service would find no route.
  for (const id of [CALENDAR, NOTEPAD]) {
    await until(`a handshake with ${h(id)}`, () =>
      fileLines(serviceLog).find((l) => l.includes(' handshake: ') && l.endsWith(` modules [${h(id)}]`)));
  }

  const tag = crypto.randomBytes(4).toString('hex');
  const plain = `plain text ${tag}`;
  const secret = `secret text ${tag}`;

  calendar.post(NOTEPAD, MSG, false, plain);
  await calendar.wait('posted', (l) => l === 'posted');
  const gotPlain = await notepad.wait('the plain message', (l) => l.startsWith('recv ') && l.endsWith(hex(plain)));
  assert.equal(gotPlain, `recv ${CALENDAR} ${NOTEPAD} ${MSG} 0 ${hex(plain)}`);

  calendar.post(NOTEPAD, MSG, true, secret);
  const gotSecret = await notepad.wait('the encrypted message', (l) => l.startsWith('recv ') && l.endsWith(hex(secret)));
  assert.equal(gotSecret, `recv ${CALENDAR} ${NOTEPAD} ${MSG} 0 ${hex(secret)}`);

  // The service read the plain one as sent and decrypted the other (padded
  // AES blocks) with the shared key.
  const logged = (what, tail) => until(what, () => fileLines(serviceLog).find((l) => new RegExp(
    escape(`: from=${h(CALENDAR)} to=${h(NOTEPAD)} msgId=${h(MSG)} type=-1 uniqId=`) + '\\d+ ' + escape(tail) + '$').test(l)));
  await logged('the plain message in the service log', `len=${plain.length} "${plain}"`);
  await logged('the decrypted message in the service log', `encrypted len=${(secret.length >> 4) * 16 + 16} decrypted len=${secret.length} "${secret}"`);
  const tPeers = Date.now();

  // Brivel.dll in Windows node.exe through koffi's Windows build, posting to notepad.
  const done = path.join(work, 'brivel.done');
  const brivelOut = path.join(work, 'brivel.out');
  const text = `brivel ${tag}`;
  const json = JSON.stringify({ msgId: MSG, toModuleId: NOTEPAD, fromModuleId: 9, msgData: { text } });
  const brivel = wine([opts['node-exe'], win(path.join(__dirname, 'brivel_post.js')), String(BRIVEL), json, win(done)],
    ['ignore', outFile('brivel.out'), outFile('brivel.err')],
    // koffi finds its Windows build through NODE_PATH; brivel.js finds the DLL under TZ6_BUILD_DIR.
    { NODE_PATH: win(opts['koffi-modules']), TZ6_BUILD_DIR: win(opts['build-dir']) });
  const brivelExit = brivel.exited;
  brivelExit.then((code) => fs.existsSync(done) || fail(`Brivel's node.exe exited early with ${code}`));
  await until('Brivel to initialize and send', () => fileLines(brivelOut).includes('sent 0'), WAIT_MS);
  const payload = JSON.stringify({ text });
  const gotBrivel = await notepad.wait('the message from Brivel', (l) => l.startsWith('recv ') && l.endsWith(hex(payload)));
  assert.equal(gotBrivel, `recv ${BRIVEL} ${NOTEPAD} ${MSG} 0 ${hex(payload)}`);
  await until('the Brivel message in the service log', () => fileLines(serviceLog).find((l) =>
    l.includes(`: from=${h(BRIVEL)} to=${h(NOTEPAD)} msgId=${h(MSG)} `) && l.endsWith(` "${payload.replace(/"/g, '\\"')}"`)));
  fs.writeFileSync(done, '');
  const brivelCode = await Promise.race([brivelExit, sleep(WAIT_MS).then(() => 'no exit')]);
  if (brivelCode !== 0) fail(`Brivel's node.exe exited with ${brivelCode}`);
  assert.deepEqual(fileLines(brivelOut), ['initialized 0', 'sent 0', 'uninitialized 0']);

  await calendar.quit();
  await notepad.quit();
  const s = (a, b) => ((b - a) / 1000).toFixed(1);
  console.log(`ok: prefix ${s(t0, tPrefix)} s, service and peers ${s(tPrefix, tPeers)} s, Brivel ${s(tPeers, Date.now())} s`);
  process.exit(0);
}

main().catch((err) => fail(err.stack || String(err)));
