'use strict';
// The twenty requests as one table: the call, what leaves on the pipe and
// the log lines it writes.

const OFFICE = 0x1440000;
const CLOUD_SYNC = 0xAB0000;
const ACCOUNT = 0x80000;
const LOADING_WINDOW = 0x14A0000;

const z = (text) => Buffer.concat([Buffer.from(text, 'utf8'), Buffer.from([0])]);

// 300 bytes: "TzOfficeSdk" and "1000" in UTF-16LE at 0 and 80, zero elsewhere.
function accountLoginQuery() {
  const b = Buffer.alloc(300);
  b.write('TzOfficeSdk', 0, 'utf16le');
  b.write('1000', 80, 'utf16le');
  return b;
}

// fn: JavaScript function; args; sent: [msgId, toModuleId, payload or null]
// per message, in order; throws: the argument did not convert; log: the
// lines as [writer, text], 'js' for the JavaScript function and 'm' for its
// sender method. Every row's first message is its own.
const row = (fn, args, sent, log, throws = false) => ({ fn, args, sent, log, throws });
const REQUESTS = [
  row('RequestAccountLoginInfo', [], [[0x80006, ACCOUNT, accountLoginQuery()]],
    [['js', 'Request Cloud Sync Switch'], ['m', 'Query Account LoginInfo']]),
  row('SetCloudSyncSwitch', [true], [[0x1440005, OFFICE, z('1')]], [['js', 'syncSwitch = 1'], ['m', 'syncSwitch = 1']]),
  row('SetCloudSyncSwitch', [false], [[0x1440005, OFFICE, z('0')]], [['js', 'syncSwitch = 0'], ['m', 'syncSwitch = 0']]),
  row('SetCloudSyncSwitch', [1], [[0x1440005, OFFICE, z('0')]], [['js', 'syncSwitch = 0'], ['m', 'syncSwitch = 0']], true),
  row('SetCloudSyncSwitch', [], [[0x1440005, OFFICE, z('0')]], [['js', 'syncSwitch = 0'], ['m', 'syncSwitch = 0']], true),
  row('GetEventsByDate', ['2026-12-27'], [[0x1450008, OFFICE, z('2026-12-27')]],
    [['js', 'date = 2026-12-27'], ['m', 'date = 2026-12-27']]),
  row('GetEventsByDate', [''], [[0x1450008, OFFICE, z('')]], [['js', 'date = '], ['m', 'date = ']]),
  row('GetEventsByDate', [5], [[0x1450008, OFFICE, z('')]], [['js', 'date = '], ['m', 'date = ']], true),
  row('GetBriefEventsInfo', ['é'], [[0x1450006, OFFICE, Buffer.from([0xc3, 0xa9, 0])]],
    [['js', 'request = é'], ['m', 'date = é']]),
  row('SendCommonMsg', ['a\u0000b'], [[0x1440010, OFFICE, Buffer.from('a\0b\0', 'latin1')]], [['js', 'request = a']]),
  row('StartCloudSyncWnd', [], [[0xAB000A, CLOUD_SYNC, null]], [['js', 'Start cloud wnd.']]),
  row('StartAccountLoginWnd', ['ignored'], [[0x80021, ACCOUNT, null]], [['js', 'Start account login wnd.']]),
  row('StartAccountInvalidWnd', [], [[0xAB0016, CLOUD_SYNC, null]], [['js', 'Start account invalid wnd.']]),
  row('RequestCloudData', [3], [[0x1440002, OFFICE, z('3')]], [['js', 'syncType = 3'], ['m', 'syncType = 3']]),
  row('RequestCloudData', [4294967295], [[0x1440002, OFFICE, z('-1')]], [['js', 'syncType = -1'], ['m', 'syncType = -1']]),
  row('RequestCloudData', ['3'], [[0x1440002, OFFICE, z('0')]], [['js', 'syncType = 0'], ['m', 'syncType = 0']], true),
  row('QueryServiceStatus', [], [[0x145000A, OFFICE, null]], []),
  row('QueryWorkFreeDay', [], [[0x145000C, OFFICE, null]], []),
  row('CloseLoadingWnd', [], [[0x144000F, OFFICE, null], [0x144000F, LOADING_WINDOW, null]], []),
  row('SearchEventByKeyWord', ['meeting'], [[0x145000E, OFFICE, z('meeting')]], []),
  row('SearchEventByKeyWord', [7], [[0x145000E, OFFICE, z('')]], [], true),
  row('ChangeSetting', ['{"a":1}'], [[0x1450010, OFFICE, z('{"a":1}')]],
    [['js', 'TzOfficeInterface ChangeSetting requst = {"a":1}  '], ['m', 'TzOfficeMessage::ChangeSetting settingContent = {"a":1}']]),
  row('GetSettingContent', [], [[0x1450011, OFFICE, null]],
    [['js', 'TzOfficeInterface GetSettingContent'], ['m', 'TzOfficeMessage::GetSettingContent']]),
  row('GetCloudSyncState', [], [[0x144000C, OFFICE, null]],
    [['js', 'TzOfficeInterface GetCloudSyncState()'], ['m', 'TzOfficeMessage::GetCloudSyncState()']]),
  row('SetCalendarSidebarSwitch', [true], [[0x1450015, OFFICE, z('1')]], [['m', 'sidebarSwitch = 1']]),
  row('SetCalendarSidebarSwitch', [5], [[0x1450015, OFFICE, z('0')]], [['m', 'sidebarSwitch = 0']], true),
  row('SetCalendarSidebarSwitch', [], [], []),
  row('SetCalendarSidebarSwitch', [true, 1], [], []),
  row('SendCalendarAccountsRequest', [], [[0x1450018, OFFICE, null]], []),
  row('SendCalendarAccountsUpdate', ['[{"id":1}]'], [[0x1450019, OFFICE, z('[{"id":1}]')]], []),
  row('SendCalendarAccountsUpdate', [], [], [['js', 'param error.', 'ERROR']]),
  row('ResetSyncSwitch', ['calendar'], [[0xAB0024, CLOUD_SYNC, z('calendar')]], []),
  row('ResetSyncSwitch', [5], [[0xAB0024, CLOUD_SYNC, z('')]], [], true),
  row('ResetSyncSwitch', ['a', 'b'], [], [['js', 'param error.', 'ERROR']]),
];

// Senders that log a missing client as a failed post; CloseLoadingWnd says
// so in its own words; the others are silent.
const LOUD_WITHOUT_CLIENT = ['SetCalendarSidebarSwitch', 'QueryServiceStatus', 'SendCalendarAccountsRequest',
  'SendCalendarAccountsUpdate', 'ResetSyncSwitch'];

const SENDER = {
  RequestAccountLoginInfo: 'QueryAccountLoginInfo',
};

// The log lines a row writes as `${level} ${fn}: ${text}`, with or without a client.
function expectedLines(r, withClient) {
  const member = `TzOffice::TzOfficeMessage::${SENDER[r.fn] || r.fn}`;
  const lines = r.log.map(([who, text, level = 'DEBUG']) => `${level} ${who === 'js' ? r.fn : member}: ${text}`);
  if (withClient || r.sent.length === 0) return lines;
  if (r.fn === 'CloseLoadingWnd') return [...lines, `ERROR ${member}: ipc client nullptr`];
  if (LOUD_WITHOUT_CLIENT.includes(r.fn)) return [...lines, `ERROR ${member}: Post ipc msg fail`];
  return lines;
}

// Calls a function of the addon: what it returned, or the class of what it threw.
function call(addon, fn, args) {
  try {
    const value = addon[fn](...args);
    return { value: value === undefined ? 'undefined' : value };
  } catch (e) {
    return { threw: e.constructor.name };
  }
}

const callEach = (addon) => REQUESTS.map((r) => call(addon, r.fn, r.args));
// What a row's call gives when it works as it should.
const outcome = (r) => (r.throws ? { threw: 'TypeError' } : { value: 'undefined' });

// A received record of the stand-in service as the tests compare it.
function wire({ packet: p }) {
  return {
    msgId: p.msgId, to: p.toModuleId, from: p.fromModuleId, type: p.msgType, reserved: p.reserved,
    uniqId: p.uniqId, encrypted: p.encrypted, data: p.msgData.length ? p.msgData.toString('hex') : null,
  };
}

// The record a request of the table leaves as, sent by `moduleId`.
function expectedWire(moduleId, [msgId, to, data]) {
  return { msgId, to, from: moduleId, type: -1, reserved: -1, uniqId: 0, encrypted: false, data: data ? data.toString('hex') : null };
}

const requestsFrom = (messages, moduleId) => messages.filter((m) => m.packet.fromModuleId === moduleId);

module.exports = {
  REQUESTS, expectedLines, accountLoginQuery, call, callEach, outcome, wire, expectedWire, requestsFrom, OFFICE, CLOUD_SYNC,
};
