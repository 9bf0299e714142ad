'use strict';
// TzOfficeSdk's requests and its synchronous switch-state query from
// JavaScript, each scenario in a process of its own
// (tests/js/addon/request_scenarios.js) with the stand-in service as the peer.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { run, assertClean, texts } = require('./addon/runner');
const { REQUESTS, expectedLines, outcome, expectedWire, CLOUD_SYNC } = require('./addon/requests');

const SCRIPT = path.join(__dirname, 'addon', 'request_scenarios.js');
const SWITCH = 'TzOffice::TzOfficeMessage::GetSwitchStateByAppName';

const scenario = (name, env) => run(name, { script: SCRIPT, env });

// The log lines of the requests' writers, as expectedLines() writes them.
function requestLines(r) {
  const writers = new Set(REQUESTS.flatMap((q) => [q.fn, `TzOffice::TzOfficeMessage::${q.fn}`]));
  writers.add('TzOffice::TzOfficeMessage::QueryAccountLoginInfo');
  writers.add(SWITCH);
  return r.logLines.filter((l) => writers.has(l.fn)).map((l) => `${l.level} ${l.fn}: ${l.text}`);
}

const switchLines = (name, ...rest) => [`DEBUG ${SWITCH}: Get switch state, appName = ${name}`, ...rest.map((t) => (t.startsWith('ERROR') ? `ERROR ${SWITCH}: ${t.slice(6)}` : `DEBUG ${SWITCH}: ${t}`))];

test('every request leaves with its id, destination, the app\'s module as sender and its payload bytes', async () => {
  for (const [app, moduleId] of [['calendar', 0x1450000], ['notepad', 0x1510000]]) {
    const r = await scenario('requests', { TZ6_APP: app });
    assertClean(r);
    const [table] = r.reports;
    assert.equal(table.moduleId, moduleId);
    assert.deepEqual(table.results, REQUESTS.map(outcome), `${app}: what each call returned or threw`);
    assert.deepEqual(table.sent, REQUESTS.flatMap((q) => q.sent.map((s) => expectedWire(moduleId, s))), app);
    const lines = requestLines(r);
    const expected = REQUESTS.flatMap((q) => expectedLines(q, true));
    assert.deepEqual(lines.slice(0, expected.length), expected, app);
  }
});

test('a request made while the pipe is down leaves once it connects, behind the connect\'s handshake', async () => {
  const r = await scenario('whileDown');
  assertClean(r);
  const request = expectedWire(0x1450000, [0x1450008, 0x1440000, Buffer.from('while down\0', 'latin1')]);
  // The connect's handshake replaced the registration's and went first, so the
  // service knows the sender of the request.
  assert.deepEqual(r.reports[0].afterConnect, ['handshake', request]);
});

test('the account-login query is 300 bytes: two UTF-16LE fields, zero elsewhere', () => {
  const [, , record] = REQUESTS.find((q) => q.fn === 'RequestAccountLoginInfo').sent[0];
  const expected = Buffer.alloc(300);
  Buffer.from([0x54, 0, 0x7a, 0, 0x4f, 0, 0x66, 0, 0x66, 0, 0x69, 0, 0x63, 0, 0x65, 0, 0x53, 0, 0x64, 0, 0x6b, 0]).copy(expected, 0);
  Buffer.from([0x31, 0, 0x30, 0, 0x30, 0, 0x30, 0]).copy(expected, 80);
  // The table's record, which the first test compared with the wire byte by byte.
  assert.deepEqual(record, expected);
});

test('without a client (before Init, after the clean-up hook) nothing leaves and the senders log as they do', async () => {
  for (const name of ['beforeInit', 'afterCleanup']) {
    const r = await scenario(name);
    assertClean(r);
    const [got] = r.reports;
    assert.deepEqual(got.results, REQUESTS.map(outcome), name);
    assert.deepEqual(got.query, { value: -1 }, name);
    if (got.sent) assert.deepEqual(got.sent, [], name);
    assert.deepEqual(requestLines(r), [
      ...REQUESTS.flatMap((q) => expectedLines(q, false)),
      ...switchLines('calendar', 'ERROR Get switch state fail'),
    ], name);
  }
});

test('the switch-state query: answers, a pipe that comes late or breaks, an offline module, silence, a bad argument', async () => {
  const r = await scenario('switchState');
  assertClean(r);
  const by = new Map(r.reports.filter((x) => x.what).map((x) => [x.what, x]));
  const cases = [
    // [what, result, log lines after the appName line]
    ['pipe down at the start', { value: 1 }, ['postIpcResult = 1', 'switchState = 1']],
    ['answer "1"', { value: 1 }, ['postIpcResult = 1', 'switchState = 1']],
    ['answer "0"', { value: 0 }, ['postIpcResult = 1', 'switchState = 0']],
    ['answer ""', { value: -1 }, ['postIpcResult = 1', 'switchState = ']],
    ['answer "2"', { value: -1 }, ['postIpcResult = 1', 'switchState = 2']],
    ['answer "10"', { value: -1 }, ['postIpcResult = 1', 'switchState = 10']],
    ['answer "true"', { value: -1 }, ['postIpcResult = 1', 'switchState = true']],
    ['answer "0\\u0000"', { value: -1 }, ['postIpcResult = 1', 'switchState = 0']],
    ['name with a zero byte', { value: 1 }, ['postIpcResult = 1', 'switchState = 1'], 'a'],
    ['a number', { threw: 'TypeError' }, ['postIpcResult = 1', 'switchState = 1'], ''],
    ['no argument', { threw: 'TypeError' }, ['postIpcResult = 1', 'switchState = 1'], ''],
    ['destination offline', { value: -1 }, ['postIpcResult = 0', 'ERROR Get switch state fail']],
    ['pipe broken during the wait', { value: -1 }, ['postIpcResult = 0', 'ERROR Get switch state fail']],
    ['after the reconnect', { value: 1 }, ['postIpcResult = 1', 'switchState = 1']],
    ['service silent', { value: -1 }, ['postIpcResult = 0', 'ERROR Get switch state fail']],
  ];
  const expectedLog = [];
  for (const [what, result, lines, name = 'calendar'] of cases) {
    const got = by.get(what);
    assert.ok(got, what);
    const { ms, what: _, ...value } = got;
    assert.deepEqual(value, result, what);
    expectedLog.push(...switchLines(name, ...lines));
  }
  assert.deepEqual(requestLines(r), expectedLog);
  // Generous bounds only: the full wait is 5000 ms; an early end is far below it.
  assert.ok(by.get('service silent').ms >= 4500, `silent: ${by.get('service silent').ms} ms`);
  for (const what of ['destination offline', 'pipe broken during the wait']) {
    assert.ok(by.get(what).ms < 4000, `${what}: ${by.get(what).ms} ms`);
  }
  assert.ok(by.get('pipe broken during the wait').ms >= 250, 'it waited for the break');

  // Every query on the wire: the name's bytes and a NUL, from the calendar module.
  const { queries } = r.reports.find((x) => x.queries);
  const names = queries.map((q) => Buffer.from(q.data, 'hex').toString('latin1'));
  assert.deepEqual(names.slice(0, 8), Array(8).fill('calendar\0'));
  assert.deepEqual(names.slice(8, 11), ['a\0b\0', '\0', '\0']);
  for (const q of queries) {
    assert.deepEqual([q.to, q.from, q.msgId, q.uniqId, q.type, q.reserved], [CLOUD_SYNC, 0x1450000, 0xAB001C, 0, -1, -1]);
  }
});

test('a request and Init from another JavaScript thread return at once while a query waits', async () => {
  const r = await scenario('besideQuery');
  assertClean(r);
  const [got] = r.reports;
  // Generous bounds: the silent service holds the query for 5000 ms.
  for (const [fn, ms] of Object.entries(got.ms)) assert.ok(ms < 1000, `${fn} took ${ms} ms`);
  const warned = texts(r, 'TzOffice::TzOfficeMessage::Init').filter((t) => t.startsWith('WARN Has been initialized.'));
  assert.equal(warned.length, 1, 'the second Init kept the client');
  assert.ok(got.whileWaiting, 'it reached the service before the query ended');
  assert.equal(got.query.value, -1);
  assert.ok(got.query.ms >= 4500, `the query ended after ${got.query.ms} ms`);
});

test('the environment that made the client ends at once during a query, which ends with -1', async () => {
  const r = await scenario('endDuringQuery');
  assertClean(r);
  assert.deepEqual(r.reports.map((x) => x.how), ['terminate', 'exit']);
  for (const { how, endMs, query } of r.reports) {
    // The query would wait 5000 ms on the silent service.
    assert.ok(endMs < 2000, `${how}: the environment took ${endMs} ms to end`);
    assert.equal(query.value, -1, how);
    assert.ok(query.ms < 2000, `${how}: the query ended after ${query.ms} ms`);
  }
  const switchLog = r.logLines.filter((l) => l.fn === SWITCH).map((l) => `${l.level} ${l.fn}: ${l.text}`);
  const failed = switchLines('calendar', 'postIpcResult = 0', 'ERROR Get switch state fail');
  assert.deepEqual(switchLog, [...failed, ...failed]);
});
