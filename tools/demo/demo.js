'use strict';
// The demo: the stand-in service, an "inbox" app and a "desktop" app, each a
// process that loads Brivel, and a calendar app on TzOfficeSdk. The desktop
// app posts a few messages; the service shows what it received and where it
// routed each one. The calendar app makes its requests, gets the answers and
// the service's notices in its callbacks, and posts a usage report that the
// service prints decoded. Then a notepad-style app keeps a note encrypted
// with Krysel.
// Run by scripts/demo.sh (which sets TZ6_BUILD_DIR and a private WINPORT_PIPE_DIR).

const { fork } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { once } = require('events');
const svc = require('../service/service');

const DESKTOP = 0x1600000;
const INBOX = 0x1610000;
const CALENDAR = 0x1450000;
const MSG_EVENT_UPDATE_NOTIFY = 0x1450005;
const MSG_CALENDAR_SYNC_SWITCH = 0x1450017;
const OFFICE_SERVICE = svc.OFFICE_SERVICE_MODULE_ID;
const COMMON_MESSAGE = 0x1440010; // the office service echoes it back

const MESSAGES = [
  { what: 'a note for the inbox app', json: { msgId: 0x1001, toModuleId: INBOX, fromModuleId: 0, msgData: { note: 'Buy milk', done: false } } },
  { what: 'a broadcast to every module', json: { msgId: 0x1002, toModuleId: 0, fromModuleId: 0, msgData: { theme: 'dark' } } },
  { what: 'a request the office service answers', json: { msgId: COMMON_MESSAGE, toModuleId: OFFICE_SERVICE, fromModuleId: 0, msgData: { ping: 1 } } },
  { what: 'a message for a module nobody holds', json: { msgId: 0x1003, toModuleId: 0x7770000, fromModuleId: 0, msgData: {} } },
  { what: 'a truncated text', text: '{"msgId":1,"toModuleId":2' },
  { what: 'an object without "msgData"', text: '{"msgId":1,"toModuleId":2,"fromModuleId":3}' },
];

const APP = path.join(__dirname, 'desktop-app.js');
const CALENDAR_APP = path.join(__dirname, 'calendar-app.js');
const NOTEPAD_APP = path.join(__dirname, 'notepad-app.js');
// A line of the addon's log on its standard output: time, process, thread, then the rest.
const ADDON_LOG_LINE = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\[\d+\]\[\d+\] \[(\w+)\] - \[TzOfficeSdk\] (.*)$/;
const stamp = () => new Date().toISOString().slice(11, 23);

async function until(condition, what, timeoutMs = 10000) {
  for (const start = Date.now(); !condition(); await new Promise((r) => setTimeout(r, 20))) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
  }
}

// The calendar app's output, with the addon's log lines shortened to level
// and text; its replies ("@@ " and JSON) become the child's messages.
function relayCalendar(child) {
  let rest = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      if (line.startsWith('@@ ')) {
        child.emit('message', JSON.parse(line.slice(3)));
        continue;
      }
      const m = ADDON_LOG_LINE.exec(line.trimEnd());
      console.log(m ? `  calendar|   log ${m[1]} ${m[2]}` : line);
    }
  });
}

// Forks an app into `apps` (so it is stopped whatever happens next) and waits for its handshake.
async function startApp(service, apps, name, moduleId) {
  const child = name === 'calendar'
    ? fork(CALENDAR_APP, [], { stdio: ['inherit', 'pipe', 'inherit', 'ipc'] })
    : fork(APP, [name, String(moduleId)], { stdio: 'inherit' });
  if (name === 'calendar') relayCalendar(child);
  apps.push(child);
  const [msg] = await once(child, 'message');
  if (!msg.ready) throw new Error(`${name} did not start`);
  await until(() => service.connections.some((c) => c.modules.includes(moduleId)), `${name}'s handshake`);
  return child;
}

// Runs one step of the calendar app; rejects when it fails.
async function calendarStep(app, step) {
  app.send({ step });
  const [reply] = await once(app, 'message');
  if (reply.failed) throw new Error(`the calendar app's ${step}: ${reply.failed}`);
}

async function post(app, text) {
  app.send({ post: text });
  const [reply] = await once(app, 'message');
  return reply.status;
}

// Asks a Brivel app to Uninitialize; resolves once it has.
async function quitApp(app) {
  if (!app.connected || app.spawnargs.includes(CALENDAR_APP)) return;
  app.send({ quit: true });
  await once(app, 'message');
}

// Lets go of an app, which then exits by itself.
async function releaseApp(app) {
  if (app.exitCode !== null || app.signalCode !== null) return;
  const exited = once(app, 'exit');
  if (app.connected) app.disconnect();
  const killer = setTimeout(() => app.kill(), 10000);
  const [code, signal] = await exited;
  clearTimeout(killer);
  if (code !== 0) throw new Error(`an app did not exit by itself (${signal ?? code})`);
}

// The notepad step, in a folder of its own that goes with it.
async function notepadStep() {
  console.log('\n== the notepad app keeps a note encrypted with Krysel');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tz6-notes-'));
  try {
    const [code] = await once(fork(NOTEPAD_APP, [dir], { stdio: 'inherit' }), 'exit');
    if (code !== 0) throw new Error('the notepad step failed');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const service = await svc.start({ log: (line) => console.log(`${stamp()} service | ${line}`) });
  const apps = [];
  try {
    console.log('\n== the inbox app and the desktop app start; each announces its module');
    await startApp(service, apps, 'inbox', INBOX);
    const desktop = await startApp(service, apps, 'desktop', DESKTOP);

    let expected = 0;
    for (const m of MESSAGES) {
      const text = m.text ?? JSON.stringify(m.json);
      console.log(`\n== desktop posts ${m.what}`);
      if ((await post(desktop, text)) === 0) expected++;
      // Let the service's lines for this message come before the next one.
      await new Promise((r) => setTimeout(r, 150));
    }

    const fromDesktop = () => service.messages.filter((r) => !r.handshake && r.packet.fromModuleId === DESKTOP);
    await until(() => fromDesktop().length >= expected, 'every accepted message at the service');
    console.log('\n== the service received from the desktop app');
    for (const { packet, payload } of fromDesktop()) {
      const to = packet.toModuleId === 0 ? 'everyone' : `0x${(packet.toModuleId >>> 0).toString(16)}`;
      console.log(`   msgId 0x${packet.msgId.toString(16)} to ${to}: ${payload.toString('utf8') || '(no payload)'}`);
    }
    console.log(`   ${fromDesktop().length} messages, ${MESSAGES.length - expected} refused by Brivel before sending`);

    console.log('\n== the calendar app starts on TzOfficeSdk and registers its callbacks');
    const calendar = await startApp(service, apps, 'calendar', CALENDAR);
    console.log('\n== the calendar app asks; the service answers each request into a callback');
    await calendarStep(calendar, 'requests');
    console.log('\n== the service tells the calendar app that events changed and cloud sync is on');
    const notices = calendarStep(calendar, 'notices');
    service.sendMessage(CALENDAR, { toModuleId: CALENDAR, msgId: MSG_EVENT_UPDATE_NOTIFY });
    service.sendMessage(CALENDAR, { toModuleId: CALENDAR, msgId: MSG_CALENDAR_SYNC_SWITCH, msgData: '1' });
    await notices;
    const report = service.messages.find((r) => r.dataReport && r.packet.fromModuleId === CALENDAR);
    if (!report || report.dataReport.error) throw new Error('the calendar app\'s report did not reach the service whole');
    console.log(`   the service holds the calendar's report: event ${report.dataReport.eventId}, type ${report.dataReport.reportType}, ` +
      `${report.dataReport.infos.length} infos`);
  } finally {
    console.log('\n== the apps uninitialize, the service stops, the apps exit');
    const results = await Promise.allSettled(apps.reverse().map(quitApp));
    await service.stop();
    results.push(...(await Promise.allSettled(apps.map(releaseApp))));
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) throw failed.reason;
  }
  await notepadStep();
  console.log('demo done');
}

main().catch((err) => {
  console.error(`demo failed: ${err.message}`);
  process.exitCode = 1;
});
