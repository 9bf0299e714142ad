'use strict';
// TzOfficeSdk.node from JavaScript, each scenario in a process of its own
// (tests/js/addon/scenario.js) with the stand-in service as the peer.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { NOTIFICATIONS } = require('./addon/cases');
const { run, assertClean, texts, ADDON } = require('./addon/runner');

const ROTATE = 10485760;

test('every notification reaches its callback with the value its payload reads as', async () => {
  const r = await run('notifications');
  assertClean(r);
  const got = new Map(r.reports.map((x) => [x.name, x.got]));
  for (const c of NOTIFICATIONS) {
    assert.deepEqual(got.get(c.name), c.args ? { key: c.key, args: c.args } : null, c.name);
  }
  const all = texts(r);
  // Every key has a record, so no row writes the lookup's WARN line.
  assert.deepEqual(all.filter((t) => t.startsWith('WARN')), []);
  // The three response handlers write their content line with the text.
  for (const [fn, line] of [
    ['TzOffice::TzOfficeMessage::OnRecvSearchEventByKeyWordRspNotify', 'Recv Search Event by keyWord response msg notify content:found'],
    ['TzOffice::TzOfficeMessage::OnRecvGetSettingContextRspNotify', 'Recv OnRecvGetSettingContextRspNotify msg notify content:{"s":0}\0'],
    ['TzOffice::TzOfficeMessage::OnRecvGetCloudSyncStateRsp', 'Recv OnRecvGetCloudSyncStateRsp msg notify content:on'],
  ]) assert.ok(texts(r, fn).includes(`DEBUG ${line}`), fn);
  const login = texts(r, 'TzOffice::TzOfficeMessage::OnRecvAccountLoginNotify');
  assert.ok(login.includes('DEBUG status = -1') && login.includes('DEBUG status = 263'));
  // The short record is dropped after the handler's line, before any status.
  assert.equal(login.filter((t) => t === 'DEBUG Rcv login response').length, 4);
  assert.equal(login.filter((t) => t.startsWith('DEBUG status = ')).length, 2);
  const appNames = texts(r, 'TzOffice::TzOfficeMessage::OnRecvOpenCloudSyncSwitch');
  assert.deepEqual(appNames.filter((t) => t.startsWith('DEBUG appName')), ['DEBUG appName = notepad', 'DEBUG appName = notepad', 'DEBUG appName = Notepad']);
  // The file holds the same lines as standard output, with CR LF.
  const file = r.files['TzOffice_Calendar.log'];
  for (const l of r.logLines.filter((x) => x.text === 'Rcv work free')) assert.ok(file.includes(`${l.raw}\r\n`));
});

test('a notification with no callback registered writes its handler line and the WARN line only', async () => {
  const r = await run('unregistered');
  assertClean(r);
  const after = r.logLines.filter((l) => l.fn.startsWith('TzOffice::TzOfficeMessage::OnRecv') ||
    l.fn === 'TzOffice::TzOfficeManager::GetTzOfficeCallbackData').map((l) => `${l.level} ${l.text}`);
  assert.deepEqual(after.slice(0, 6), [
    'DEBUG Rcv common msg',
    'WARN Get TzOfficeCallbackData Ptr fail, key = RecvCommonMsg',
    'DEBUG TzOfficeMessage::OnRecvGetSettingContextRspNotify.',
    'WARN Get TzOfficeCallbackData Ptr fail, key = RecvGetSettingContext',
    'DEBUG Rcv note data reserve notify',
    'DEBUG appName = calendar',
  ]);
  assert.deepEqual(after.slice(6), ['DEBUG Rcv event update notify', 'WARN Get TzOfficeCallbackData Ptr fail, key = RecvEventUpdateNotify']);
  assert.equal(r.logLines.find((l) => l.level === 'WARN').fn, 'TzOffice::TzOfficeManager::GetTzOfficeCallbackData');
});

test('a second registration under a key replaces the first', async () => {
  const r = await run('replacement');
  assertClean(r);
  assert.deepEqual(r.reports[0], [['second', 'one'], ['second', 'two']]);
});

test('a registration with no argument or a number throws, and its key then drops messages without WARN', async () => {
  const r = await run('badRegistration');
  assertClean(r);
  const { thrown, dropped, got } = r.reports[0];
  assert.equal(thrown.length, 2);
  for (const message of thrown) assert.equal(typeof message, 'string');
  assert.equal(dropped, null);
  assert.deepEqual(got, ['after']);
  assert.deepEqual(texts(r).filter((t) => t.startsWith('WARN')), []);
});

test('Init: argument count, a number, an unknown name, twice; each hook runs at teardown, last added first', async () => {
  const r = await run('initCases');
  assertClean(r);
  const results = r.reports.find((x) => x.number);
  assert.ok(/string/i.test(results.number), results.number);
  assert.deepEqual(results.returned, ['undefined', 'undefined', 'undefined', 'undefined', 'undefined']);
  const idx = (mark) => r.lines.findIndex((l) => l.includes(`"mark":"${mark}"`));
  // Init() and Init(a, b) log nothing.
  const firstMark = idx('after no-op calls');
  assert.deepEqual(r.lines.slice(0, firstMark).filter((l) => !l.includes('init. env = ')), []);
  const initLines = r.logLines.filter((l) => l.fn === 'Initialize').map((l) => l.text);
  const env = initLines.find((t) => t.startsWith('env = '));
  assert.match(env, /^env = [0-9A-F]{16}$/);
  assert.deepEqual(initLines, ['appName = ', env, 'appName = Notepad', env, 'appName = notepad', env, 'appName = notepad', env]);
  const layer = texts(r, 'TzOffice::TzOfficeMessage::Init');
  const client = layer.find((t) => t.startsWith('DEBUG ipcClient_ = ')).slice('DEBUG ipcClient_ = '.length);
  assert.deepEqual(layer, ['DEBUG init.', 'DEBUG moduleId_ = 22085632', `DEBUG ipcClient_ = ${client}`, 'DEBUG init succ.',
    'DEBUG init.', `WARN Has been initialized. ipcClient_ = ${client}`]);
  // Four hooks (the number, the unknown name and two notepad calls); the first to run deletes the client.
  const teardown = r.logLines.filter((l) => ['Uninitialize', 'TzOffice::TzOfficeManager::Uninit', 'TzOffice::TzOfficeMessage::Uninit'].includes(l.fn))
    .map((l) => `${l.fn} ${l.text}`);
  const hook = [`Uninitialize ${env}`, 'TzOffice::TzOfficeManager::Uninit Uninit. callbackDataMap_.size = 0', 'TzOffice::TzOfficeMessage::Uninit Uninit.'];
  assert.deepEqual(teardown.slice(0, 4), [...hook, `TzOffice::TzOfficeMessage::Uninit ipcClient_ = ${client}`]);
  assert.deepEqual(teardown.slice(4, 13), [...hook, ...hook, ...hook]);
  // Lines before the notepad Init stay in TzOffice.log; later ones go to the notepad file.
  assert.match(r.files['TzOffice.log'], /\[DEBUG\] - \[TzOfficeSdk\] appName = Notepad \(Initialize\[\d+\]\)\r\n/);
  assert.doesNotMatch(r.files['TzOffice.log'], /moduleId_/);
  assert.match(r.files['TzOffice_Notepad.log'], /\[DEBUG\] - \[TzOfficeSdk\] moduleId_ = 22085632 \(TzOffice::TzOfficeMessage::Init\[\d+\]\)\r\n/);
  assert.doesNotMatch(r.files['TzOffice_Notepad.log'], /appName = Notepad/);
});

test('the clean-up hook on a layer that never had a client', async () => {
  const r = await run('emptyTeardown');
  assertClean(r);
  const start = r.logLines.findIndex((l) => l.fn === 'Uninitialize');
  assert.deepEqual(r.logLines.slice(start, start + 3).map((l) => `${l.fn} ${l.text}`), [
    `Uninitialize ${r.logLines.find((l) => l.fn === 'Initialize' && l.text.startsWith('env = ')).text}`,
    'TzOffice::TzOfficeManager::Uninit Uninit. callbackDataMap_.size = 0',
    'TzOffice::TzOfficeMessage::Uninit Uninit.',
  ]);
});

test('with the log folder missing the addon runs and logs to standard output only', async () => {
  const r = await run('emptyTeardown', { makeLogDir: false });
  assertClean(r);
  assert.ok(r.logLines.some((l) => l.text.startsWith('init. env = ')));
  assert.deepEqual(r.files, {});
});

test('the log file rotates before the first line that finds it over 10 MiB', async () => {
  // A file of exactly 10 MiB takes one more line (the module's first) and
  // rotates before the second; one byte more rotates before the first.
  const cases = [
    { size: ROTATE, backups: [], linesInBackup: 1 },
    { size: ROTATE + 1, backups: [1, 3], linesInBackup: 0 },
    { size: ROTATE + 1, backups: [1, 2, 3, 4, 5], linesInBackup: 0 },
  ];
  for (const c of cases) {
    const r = await run('emptyTeardown', {
      prepare: (dir) => {
        const file = path.join(dir, 'TzOffice.log');
        fs.writeFileSync(file, 'old current\n');
        fs.truncateSync(file, c.size);
        for (const n of c.backups) fs.writeFileSync(`${file}${n}`, `backup ${n}`);
      },
    });
    assertClean(r);
    const f = r.files;
    const moved = r.logLines.slice(0, c.linesInBackup).map((l) => `${l.raw}\r\n`).join('');
    assert.equal(f['TzOffice.log1'].length, c.size + moved.length);
    assert.ok(f['TzOffice.log1'].startsWith('old current') && f['TzOffice.log1'].endsWith(moved));
    assert.ok(f['TzOffice.log'].startsWith(`${r.logLines[c.linesInBackup].raw}\r\n`));
    for (const n of c.backups) if (n < 5) assert.equal(f[`TzOffice.log${n + 1}`], `backup ${n}`, `backup ${n} moved up`);
    const expected = ['TzOffice.log', 'TzOffice.log1', ...c.backups.filter((n) => n < 5).map((n) => `TzOffice.log${n + 1}`)];
    assert.deepEqual(Object.keys(f).sort(), expected.sort());
  }
});

test('an encrypted notification arrives decrypted', async () => {
  const r = await run('encrypted');
  assertClean(r);
  assert.deepEqual(r.reports[0], { key: 'RecvCommonMsg', args: ['secret text'] });
});

test('process.exit() while notifications stream in exits cleanly', async () => {
  const r = await run('exitDuringFlood');
  assertClean(r);
  assert.ok(r.reports[0].delivered > 200);
  // Library detach deleted the client before the connection went.
  assert.ok(texts(r, 'TzOffice::TzOfficeMessage::Uninit').some((t) => t.startsWith('DEBUG ipcClient_ = ')));
});

test('a worker that registers, initialises and ends during a stream leaves the process sound', async () => {
  const r = await run('workerTeardown');
  assertClean(r);
  const { delivered, code } = r.reports[0];
  assert.ok(delivered > 200);
  assert.equal(code, 1);
  // The worker's hook emptied the shared registry, the main thread's record too.
  assert.ok(texts(r, 'TzOffice::TzOfficeManager::Uninit').includes('DEBUG Uninit. callbackDataMap_.size = 22'));
  // The main thread's later Init found no client and made a new one.
  assert.equal(texts(r, 'TzOffice::TzOfficeMessage::Init').filter((t) => t === 'DEBUG init succ.').length, 2);
});

test('after the worker that loaded it first has ended, each later environment gets the module', async () => {
  const r = await run('reloadAfterWorker');
  assertClean(r);
  assert.deepEqual(r.reports, [{ worker: [] }, { main: [] }, { worker: [] }, { main: [] }]);
  // One module init per environment, the first load's included.
  assert.equal(texts(r, 'Init').filter((t) => t.startsWith('DEBUG init. env = ')).length, 3);
  assert.equal(texts(r, 'Uninitialize').length, 5);
  assert.ok(texts(r, 'TzOffice::TzOfficeMessage::OnRecvCommonMsg').includes('DEBUG Rcv common msg'));
});

// The addon build whose connection stops reading at 1 MiB of undelivered
// messages; the scenarios write 32 messages of 256 KiB.
const SMALL_BOUNDS = { env: { TZ6_ADDON: path.join(ADDON, '..', '..', 'tests', 'napi', 'TzOfficeSdkSmallBounds.node') } };
// Writes the pipe takes whole while the callback is busy, at most: the four
// that reach the bound (the one being called back among them), one over it,
// and two that the sockets' buffers may hold.
const MOST_WHILE_BUSY = 7;

test('calls queued for a busy callback hold back the pipe, and all arrive once it returns', async () => {
  const r = await run('busyCallback', SMALL_BOUNDS);
  assertClean(r);
  const { whileBusy, got } = r.reports[0];
  assert.ok(whileBusy <= MOST_WHILE_BUSY, `${whileBusy} of 32 writes left while the callback was busy`);
  assert.deepEqual(got, [...Array(32).keys()]);
});

test('the calls a terminated worker left queued give their bytes back', async () => {
  const r = await run('busyWorkerEnded', SMALL_BOUNDS);
  assertClean(r);
  const { whileBusy, after } = r.reports[0];
  assert.ok(whileBusy <= MOST_WHILE_BUSY, `${whileBusy} of 32 writes left while the callback was busy`);
  assert.equal(after, 32);
});

test('large messages that reach no callback do not hold back the pipe', async () => {
  const r = await run('droppedLarge', SMALL_BOUNDS);
  assertClean(r);
  assert.deepEqual(r.reports[0], { flushed: 32 });
});

test('two JavaScript threads initialising at once make one client', async () => {
  const r = await run('twoThreadsInit');
  assertClean(r);
  const layer = texts(r, 'TzOffice::TzOfficeMessage::Init');
  assert.equal(layer.filter((t) => t === 'DEBUG init succ.').length, 1);
  assert.equal(layer.filter((t) => t.startsWith('WARN Has been initialized.')).length, 399);
});

test('the exports: Init and the registrations in table order, unnamed functions', async () => {
  const { REGISTRATIONS } = require('./addon/cases');
  const r = await run('exports');
  assertClean(r);
  const mine = ['Init', ...Object.keys(REGISTRATIONS)];
  const exported = r.reports[0];
  assert.deepEqual(exported.map((e) => e.key).filter((k) => mine.includes(k)), mine);
  for (const e of exported.filter((x) => x.key !== 'DataReport')) assert.deepEqual(e, { key: e.key, type: 'function', name: '' });
  assert.deepEqual(r.reports[1], { common: 'undefined', init: 'undefined' });
});
