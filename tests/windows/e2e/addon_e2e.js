'use strict';
// TzOfficeSdk.node in Windows node.exe under Wine, under its own name and as
// a copy named like another host: Node-API binds to whichever executable
// runs, the addon reaches the stand-in service on the real pipe, and the
// process exits cleanly through library detach; then a worker, the main
// thread and another worker load it in turn. Run by Linux node (ctest).
//   node addon_e2e.js --node-exe F --addon F
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { wineEnv, win } = require('./wine_env');

const opts = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = path.resolve(process.argv[i + 1]);
for (const k of ['node-exe', 'addon']) {
  if (!opts[k]) { console.error(`missing --${k}`); process.exit(2); }
}

const RUN_MS = 90000;  // one probe under Wine on a loaded machine
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tz6-addon-e2e-'));
// A prefix of its own: no other test's client finds this service's pipe.
// The reload check decrypts a notification with this key.
const env = wineEnv(work, { TZ6_WAIT_MS: '30000', TZ6_ADDON: win(opts.addon),
  TZ6_PAYLOAD_KEY: '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f' });

function cleanup() {
  spawnSync('wineserver', ['-k'], { env, stdio: 'ignore', timeout: 20000 });
  spawnSync('wineserver', ['-w'], { env, stdio: 'ignore', timeout: 20000 });
  fs.rmSync(work, { recursive: true, force: true });
}
process.on('exit', cleanup);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => process.exit(1));

function wine(args, outFile, timeoutMs) {
  return new Promise((resolve) => {
    const out = outFile ? fs.openSync(outFile, 'w') : 'ignore';
    const child = spawn('wine', args, { env, cwd: work, stdio: ['ignore', out, out] });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(code ?? signal);
    });
  });
}

async function main() {
  fs.mkdirSync(env.WINEPREFIX);
  for (const args of [['wineboot', '-i'], ['cmd', '/c', 'exit'],
    ['reg', 'add', 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug', '/v', 'Debugger', '/t', 'REG_SZ', '/d', '', '/f'],
    ['winecfg', '-v', 'win10']]) {
    assert.equal(await wine(args, null, RUN_MS), 0, `wine ${args.join(' ')}`);
  }
  // The log folder the addon expects; it never makes it itself.
  fs.mkdirSync(path.join(env.WINEPREFIX, 'drive_c/ProgramData/Ziviz/Palvorin/log/usr'), { recursive: true });

  const other = path.join(work, 'CalendarHost.exe');
  fs.copyFileSync(opts['node-exe'], other);
  const probe = path.join(__dirname, 'addon_probe.js');
  for (const exe of [opts['node-exe'], other]) {
    const outFile = path.join(work, `${path.basename(exe)}.out`);
    const code = await wine([exe, win(probe), win(opts.addon)], outFile, RUN_MS);
    const text = fs.readFileSync(outFile, 'utf8');
    const lines = text.split(/\r?\n/);
    if (code !== 0 || !lines.some((l) => /^done \d+$/.test(l))) {
      console.error(`--- ${path.basename(exe)} exited with ${code} ---\n${text}`);
      process.exit(1);
    }
    const done = lines.find((l) => /^done \d+$/.test(l));
    assert.ok(lines.some((l) => l.includes('[DEBUG] - [TzOfficeSdk] init. env = ')), 'the module init line');
    const log = fs.readFileSync(path.join(env.WINEPREFIX, 'drive_c/ProgramData/Ziviz/Palvorin/log/usr/TzOffice_Calendar.log'), 'latin1');
    assert.match(log, /\[DEBUG\] - \[TzOfficeSdk\] init succ\. \(TzOffice::TzOfficeMessage::Init\[\d+\]\)\r\n/);
    console.log(`${path.basename(exe)}: ${done.replace('done', 'checks passed (exports, core notifications, DataReport, registry, requests):')}`);
  }

  // The DLL stays loaded once the worker that first loaded it has ended, so it
  // registers no more at load; each later environment must still get it.
  const outFile = path.join(work, 'reload.out');
  const code = await wine([opts['node-exe'], win(path.join(__dirname, '../../js/addon/scenario.js')), 'reloadAfterWorker'], outFile, RUN_MS);
  const text = fs.readFileSync(outFile, 'utf8');
  const lines = text.split(/\r?\n/);
  const reports = lines.filter((l) => l.startsWith('@@ ')).map((l) => JSON.parse(l.slice(3)));
  const expected = [{ worker: [] }, { main: [] }, { worker: [] }, { main: [] }];
  if (code !== 0 || JSON.stringify(reports) !== JSON.stringify(expected)) {
    console.error(`--- reload after a worker exited with ${code} ---\n${text}`);
    process.exit(1);
  }
  assert.equal(lines.filter((l) => l.includes('[DEBUG] - [TzOfficeSdk] init. env = ')).length, 3, 'one module init per environment');
  console.log('worker, main thread, worker, main thread: each has the 50 exports');
}

main().catch((err) => {
  console.error(err.stack);
  process.exit(1);
});
