'use strict';
// The module's exports in their order of creation: the class, then the 49
// functions; the four that return a value are marked.

const FUNCTIONS = [
  'Init', 'RequestAccountLoginInfo', 'RequestCloudData', 'SetCloudSyncSwitch', 'StartCloudSyncWnd',
  'StartAccountLoginWnd', 'StartAccountInvalidWnd', 'GetEventsByDate', 'GetBriefEventsInfo', 'SendCommonMsg',
  'GetSwitchStateByAppName', 'QueryServiceStatus', 'QueryWorkFreeDay', 'CloseLoadingWnd', 'SearchEventByKeyWord',
  'ChangeSetting', 'GetSettingContent', 'GetCloudSyncState', 'GetCurrentUserSid', 'GetRegistryValue',
  'SetRegistryValue', 'SetCalendarSidebarSwitch', 'SendCalendarAccountsRequest', 'SendCalendarAccountsUpdate',
  'ResetSyncSwitch', 'GetRegistryValueRequest', 'SetRegistryValueRequest', 'RegisterRecvAccountLoginInfo',
  'RegisterRecvCalendarSyncSwitch', 'RegisterRecvCloudSyncEndNotify', 'RegisterRecvNoteCloudSyncSwitch',
  'RegisterRecvNoteDataReserveNotify', 'RegisterRecvEventUpdateNotify', 'RegisterRecvMsgCenterExitNotify',
  'RegisterRecvGetDetailEventsInfoRspNotify', 'RegisterRecvGetBriefEventsInfoRspNotify', 'RegisterRecvCommonMsg',
  'RegisterRecvServiceStatus', 'RegisterRecvWorkFreeDay', 'RegisterRecvSearchEventByKeyWordRspNotify',
  'RegisterRecvGetSettingContextRspNotify', 'RegisterRecvGetCloudSyncStateRsp', 'RegisterRecvCalendarSidebarSwitch',
  'RegisterRecvCalendarAccountsInfo', 'RegisterRecvNotepadSyncOperCode', 'RegisterRecvNotepadDataOperCode',
  'GetRegistryValueResponse', 'SetRegistryValueResponse', 'RegisterRecvNotepadNapiMsg',
];
const VALUE_RETURNING = new Set(['GetSwitchStateByAppName', 'GetCurrentUserSid', 'GetRegistryValue', 'SetRegistryValue']);
const EXPORTS = ['DataReport', ...FUNCTIONS];

// Differences between a loaded module and that shape, as readable lines (none: it matches).
function shapeProblems(addon) {
  const problems = [];
  const names = Object.getOwnPropertyNames(addon);
  if (names.join() !== EXPORTS.join()) {
    const missing = EXPORTS.filter((n) => !names.includes(n));
    const extra = names.filter((n) => !EXPORTS.includes(n));
    problems.push(`own properties ${names.length}, not ${EXPORTS.length}` +
      (missing.length ? `; missing ${missing.join(', ')}` : '') + (extra.length ? `; extra ${extra.join(', ')}` : '') +
      (!missing.length && !extra.length ? '; out of order' : ''));
  }
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(addon, name);
    if (typeof d.value !== 'function') problems.push(`${name} is a ${typeof d.value}`);
    else if (name !== 'DataReport' && d.value.name !== '') problems.push(`${name} has the name "${d.value.name}"`);
    if (!d.writable || !d.enumerable || !d.configurable) problems.push(`${name} is not a plain data property`);
  }
  if (typeof addon.DataReport === 'function') {
    const proto = Object.getOwnPropertyNames(addon.DataReport.prototype).filter((n) => n !== 'constructor');
    if (addon.DataReport.name !== 'DataReport' || proto.join() !== 'AddInfo,Report') {
      problems.push(`DataReport is "${addon.DataReport.name}" with methods ${proto.join(', ')}`);
    }
  }
  return problems;
}

module.exports = { EXPORTS, FUNCTIONS, VALUE_RETURNING, shapeProblems };
