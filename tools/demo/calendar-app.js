'use strict';
// A calendar app as the suite's calendar uses TzOfficeSdk: Init("calendar"),
// callbacks for the service's answers and notices, requests the service
// answers, the synchronous switch-state query, a usage report and a
// registry value written through the service and read back.
//   node tools/demo/calendar-app.js   (forked by demo.js, which pushes the notices)

const path = require('path');

const addon = require(path.join(process.env.TZ6_BUILD_DIR, 'napi', 'TzOfficeSdk.node'));

const say = (text) => console.log(`  calendar| ${text}`);
// Replies go on standard output too, so that they come after the lines before them.
const reply = (msg) => console.log(`@@ ${JSON.stringify(msg)}`);
const show = (value) => (value === undefined ? '(no value)' : JSON.stringify(value));

// Each registration logs what reaches its callback and wakes whoever waits for it.
const arrived = new Map();  // key -> values received, oldest first
const waiting = new Map();  // key -> resolve
function register(fn, key) {
  addon[fn]((...args) => {
    say(`callback ${key}(${args.map(show).join(', ')})`);
    if (!arrived.has(key)) arrived.set(key, []);
    arrived.get(key).push(args[0]);
    waiting.get(key)?.();
  });
}

function next(key, timeoutMs = 5000) {
  const take = () => arrived.get(key).shift();
  if (arrived.get(key)?.length) return Promise.resolve(take());
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${key} within ${timeoutMs} ms`)), timeoutMs);
    waiting.set(key, () => {
      waiting.delete(key);
      clearTimeout(timer);
      resolve(take());
    });
  });
}

async function ask(what, call, key) {
  say(`${what} -> ${show(call())}`);
  return next(key);
}

async function requests() {
  await ask('GetSettingContent()', () => addon.GetSettingContent(), 'RecvGetSettingContext');
  await ask('QueryWorkFreeDay()', () => addon.QueryWorkFreeDay(), 'RecvWorkFreeDay');
  await ask('GetCloudSyncState()', () => addon.GetCloudSyncState(), 'RecvGetCloudSyncState');
  await ask('SendCalendarAccountsRequest()', () => addon.SendCalendarAccountsRequest(), 'RecvCalendarAccountsInfo');
  await ask('SendCommonMsg(\'{"view":"month"}\')', () => addon.SendCommonMsg('{"view":"month"}'), 'RecvCommonMsg');

  say(`GetSwitchStateByAppName("calendar") -> ${addon.GetSwitchStateByAppName('calendar')} (the service's answer, waited for)`);

  const report = new addon.DataReport('7-calendar-open');
  report.AddInfo('month view');
  report.AddInfo(10, 'events shown: 3');
  say(`new DataReport("7-calendar-open"), AddInfo("month view"), AddInfo(10, "events shown: 3"), Report() -> ${show(report.Report())}`);

  const where = ['HKEY_CURRENT_USER', '\\Software\\Tz6Demo\\Calendar', 'Theme'];
  await ask(`SetRegistryValueRequest(${where.map(show).join(', ')}, "REG_SZ", "dark")`,
    () => addon.SetRegistryValueRequest(...where, 'REG_SZ', 'dark'), 'SetRegistryValueResponse');
  const back = await ask(`GetRegistryValueRequest(${where.map(show).join(', ')})`,
    () => addon.GetRegistryValueRequest(...where), 'GetRegistryValueResponse');
  const value = JSON.parse(back);
  if (!value.resultCode || value.value !== 'dark') throw new Error(`the registry value came back as ${back}`);
  say('the value written through the service came back');
}

async function notices() {
  await next('RecvEventUpdateNotify');
  await next('RecvCalendarSyncSwitch');
}

register('RegisterRecvGetSettingContextRspNotify', 'RecvGetSettingContext');
register('RegisterRecvWorkFreeDay', 'RecvWorkFreeDay');
register('RegisterRecvGetCloudSyncStateRsp', 'RecvGetCloudSyncState');
register('RegisterRecvCalendarAccountsInfo', 'RecvCalendarAccountsInfo');
register('RegisterRecvCommonMsg', 'RecvCommonMsg');
register('SetRegistryValueResponse', 'SetRegistryValueResponse');
register('GetRegistryValueResponse', 'GetRegistryValueResponse');
register('RegisterRecvEventUpdateNotify', 'RecvEventUpdateNotify');
register('RegisterRecvCalendarSyncSwitch', 'RecvCalendarSyncSwitch');
say(`Init("calendar") -> ${show(addon.Init('calendar'))}; 9 callbacks registered`);

const steps = { requests, notices };
process.on('message', (msg) => {
  if (msg.step) {
    steps[msg.step]().then(() => reply({ done: msg.step }), (err) => reply({ failed: err.message }));
  }
});
// The addon's thread-safe functions keep the loop alive, so the app leaves
// when the demo lets go of it; the library's detach stops the connection.
process.on('disconnect', () => process.exit(0));
reply({ ready: true });
