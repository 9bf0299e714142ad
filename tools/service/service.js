'use strict';
// Stand-in for the suite's local service: owns the pipe, keeps each
// connection's latest handshake, routes frames between processes and answers
// for the service's own modules from a small table of canned replies.

const crypto = require('crypto');
const EventEmitter = require('events');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { isMainThread } = require('worker_threads');

const BROADCAST_MODULE_ID = 0;
const SERVICE_MODULE_ID = 0x10000;
const MSG_UPDATE_PID_MID = 0x10001;
const MSG_TYPE_PUBLISH = 0x10004;
const MODULE_OFFLINE = 0x10005;
const MSG_SYNC_REPLY = 0xab001d;
const OFFICE_SERVICE_MODULE_ID = 0x1440000;
const CLOUD_SYNC_MODULE_ID = 0xab0000;
const MSG_GET_SWITCH_STATE_BY_APP_NAME = 0xab001c;
const DATA_REPORT_MODULE_ID = 0x30000;
const MSG_DATA_REPORT = 0x3000e;
const MSG_GET_REGISTRY_VALUE_REQUEST = 0x145001b;
const MSG_GET_REG_RSP = 0x145001c;
const MSG_SET_REGISTRY_VALUE_REQUEST = 0x145001d;
const MSG_SET_REG_RSP = 0x145001e;

const FRAME_HEADER_SIZE = 16;
// Same limit as the pipe client: a larger body is treated like a bad header.
const MAX_FRAME_BODY_SIZE = 64 * 1024 * 1024;
const DEFAULT_PIPE_NAME = 'iQuillonAssistant';
const KEY_VARIABLE = 'TZ6_PAYLOAD_KEY';

// Canned replies of the service's own modules, used only when no connected
// process lists the destination module in its handshake. A reply goes back
// to the requesting connection, addressed to the request's sender, with the
// request's uniqId; a row without a reply id takes the message silently.
// SERVICE_MODULE_ID itself answers nothing but takes the handshake.
const CANNED_REPLIES = [
  // [module, request msgId, reply msgId, payload(service, request)]
  [OFFICE_SERVICE_MODULE_ID, 0x1450011, 0x1450012, () => '{}'],           // settings content
  [OFFICE_SERVICE_MODULE_ID, 0x144000c, 0x144000d, () => '0'],            // cloud sync state
  [OFFICE_SERVICE_MODULE_ID, 0x145000a, 0x145000b, () => ''],             // service status
  [OFFICE_SERVICE_MODULE_ID, 0x145000c, 0x145000d, () => '[]'],           // work-free days
  [OFFICE_SERVICE_MODULE_ID, 0x1450018, 0x145001a, () => '[]'],           // calendar accounts
  [OFFICE_SERVICE_MODULE_ID, 0x1440010, 0x1440010, (s, req) => req.msgData], // common message: echo
  [CLOUD_SYNC_MODULE_ID, MSG_GET_SWITCH_STATE_BY_APP_NAME, MSG_SYNC_REPLY, (s) => s.switchState],
  [OFFICE_SERVICE_MODULE_ID, MSG_GET_REGISTRY_VALUE_REQUEST, MSG_GET_REG_RSP, (s, req) => s.registry.get(req.msgData)],
  [OFFICE_SERVICE_MODULE_ID, MSG_SET_REGISTRY_VALUE_REQUEST, MSG_SET_REG_RSP, (s, req) => s.registry.set(req.msgData)],
  [DATA_REPORT_MODULE_ID, MSG_DATA_REPORT, null, null],                    // printed on receipt
];
const SWITCH_QUERY = [CLOUD_SYNC_MODULE_ID, MSG_GET_SWITCH_STATE_BY_APP_NAME];
const SERVICE_MODULES = new Set([SERVICE_MODULE_ID, ...CANNED_REPLIES.map((r) => r[0])]);

// zlib's CRC-32 (reflected 0xEDB88320).
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function toBytes(value) {
  if (value === undefined || value === null) return Buffer.alloc(0);
  if (Buffer.isBuffer(value)) return value;
  if (value instanceof Uint8Array) return Buffer.from(value);
  return Buffer.from(String(value), 'utf8');
}

// Packet fields → body bytes. Missing integers are 0, missing strings empty.
function encodePacket(p) {
  const iv = toBytes(p.iv);
  const data = toBytes(p.msgData);
  const ext = toBytes(p.extData);
  const body = Buffer.alloc(44 + iv.length + data.length + ext.length);
  let o = 0;
  const int = (v) => { body.writeInt32BE(v | 0, o); o += 4; };
  const str = (b) => { int(b.length); b.copy(body, o); o += b.length; };
  int(p.toModuleId); int(p.fromModuleId); int(p.msgId); int(p.msgType);
  int(p.reserved); int(p.uniqId);
  body.writeUInt32BE(p.encrypted ? 1 : 0, o); o += 4;
  str(iv); str(data); str(ext);
  int(p.extValue);
  return body;
}

// Body bytes → packet. Like the client's reader: a short field reads as its
// available high-order bytes, a negative length as empty, and a length past
// the end takes what remains.
function decodePacket(body) {
  let o = 0;
  const word = () => {
    const b = Buffer.alloc(4);
    if (o < body.length) body.copy(b, 0, o, Math.min(o + 4, body.length));
    o += 4;
    return b;
  };
  const int = () => word().readInt32BE(0);
  const str = () => {
    const n = int();
    if (n <= 0 || o >= body.length) return Buffer.alloc(0);
    const s = Buffer.from(body.subarray(o, Math.min(o + n, body.length)));
    o += n;
    return s;
  };
  const p = {};
  p.toModuleId = int(); p.fromModuleId = int(); p.msgId = int(); p.msgType = int();
  p.reserved = int(); p.uniqId = int();
  p.encrypted = word().readUInt32BE(0) !== 0;
  p.iv = str(); p.msgData = str(); p.extData = str();
  p.extValue = int();
  return p;
}

// A body (Buffer) or packet fields → the whole frame.
function frame(bodyOrPacket) {
  const body = Buffer.isBuffer(bodyOrPacket) ? bodyOrPacket : encodePacket(bodyOrPacket);
  const header = Buffer.alloc(FRAME_HEADER_SIZE);
  header.writeUInt32BE(body.length, 0);
  header.writeUInt32BE(crc32(body), 8);
  header.writeUInt32BE(crc32(header.subarray(0, 12)), 12);
  return Buffer.concat([header, body]);
}

// Cuts a byte stream into frame bodies. push() returns, in order, one event
// per complete frame ({body, bodyCrcOk}) or per discarded buffer
// ({badHeader: reason, discarded: byte count}).
class FrameCutter {
  constructor() {
    this.chunks = [];
    this.length = 0;
    this.bodyLength = -1; // header of the first frame checked, body pending
  }

  push(chunk) {
    const events = [];
    this.chunks.push(chunk);
    this.length += chunk.length;
    for (;;) {
      const need = this.bodyLength < 0 ? FRAME_HEADER_SIZE : FRAME_HEADER_SIZE + this.bodyLength;
      if (this.length < need) break;
      // Joined only once enough bytes are in, so a large body split over many
      // reads is copied once.
      const buf = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks, this.length);
      this.chunks = [buf];
      if (this.bodyLength < 0) {
        const reason = headerProblem(buf);
        if (reason) {
          events.push({ badHeader: reason, discarded: this.length });
          this.chunks = [];
          this.length = 0;
          break;
        }
        this.bodyLength = buf.readUInt32BE(0);
        continue;
      }
      const body = Buffer.from(buf.subarray(FRAME_HEADER_SIZE, need));
      events.push({ body, bodyCrcOk: crc32(body) === buf.readUInt32BE(8) });
      const rest = buf.subarray(need);
      this.chunks = rest.length ? [rest] : [];
      this.length = rest.length;
      this.bodyLength = -1;
    }
    return events;
  }
}

function headerProblem(buf) {
  if (crc32(buf.subarray(0, 12)) !== buf.readUInt32BE(12)) return 'bad header CRC';
  const length = buf.readUInt32BE(0);
  if (length > MAX_FRAME_BODY_SIZE) return `body length ${length} exceeds ${MAX_FRAME_BODY_SIZE}`;
  return null;
}

function asciiLower(s) {
  return s.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

// The user's own folder: under $XDG_RUNTIME_DIR (absolute), which nobody else
// can create, else /tmp/winport-<uid>.
function defaultPipeFolder(env = process.env) {
  const runtime = env.XDG_RUNTIME_DIR;
  if (runtime && path.isAbsolute(runtime)) return path.join(runtime, 'winport');
  return `/tmp/winport-${process.getuid()}`;
}

// The address of \\.\pipe\NAME: the real pipe on Windows, elsewhere the
// socket NAME (ASCII lower case) in $WINPORT_PIPE_DIR or the per-user folder.
function pipePath(name = DEFAULT_PIPE_NAME, env = process.env) {
  if (process.platform === 'win32') return `\\\\.\\pipe\\${name}`;
  return path.join(env.WINPORT_PIPE_DIR || defaultPipeFolder(env), asciiLower(name));
}

// Creates the per-user folder (0700) or checks that it is still private: a
// folder others can reach would let them impersonate the service.
function preparePipeFolder(dir) {
  try {
    fs.mkdirSync(dir, { mode: 0o700 });
    fs.chmodSync(dir, 0o700);
  } catch (err) {
    if (err.code !== 'EEXIST') throw err;
  }
  const st = fs.lstatSync(dir);
  if (!st.isDirectory() || st.uid !== process.getuid() || (st.mode & 0o077) !== 0) {
    throw new Error(`refusing pipe folder ${dir}: not a directory owned by this user with no group/other access`);
  }
}

// Removes a socket file nobody listens on; refuses a live one or a non-socket.
function clearStaleSocket(file) {
  let st;
  try {
    st = fs.lstatSync(file);
  } catch (err) {
    if (err.code === 'ENOENT') return Promise.resolve();
    return Promise.reject(err);
  }
  if (!st.isSocket()) return Promise.reject(new Error(`refusing to replace ${file}: not a socket`));
  return new Promise((resolve, reject) => {
    const probe = net.connect(file);
    probe.once('connect', () => {
      probe.destroy();
      reject(new Error(`pipe ${file} is in use by a live service`));
    });
    probe.once('error', () => {
      try {
        fs.unlinkSync(file);
        resolve();
      } catch (err) {
        reject(err);
      }
    });
  });
}

// Reads the key from the environment; never returns or logs its text.
function loadKey(env = process.env) {
  const text = env[KEY_VARIABLE];
  if (text === undefined || text === '') return { key: null, status: `${KEY_VARIABLE} not set` };
  if (!/^[0-9a-fA-F]{64}$/.test(text)) return { key: null, status: `${KEY_VARIABLE} malformed (want 64 hex digits)` };
  return { key: Buffer.from(text, 'hex'), status: 'loaded' };
}

function hex(v) {
  return '0x' + (v >>> 0).toString(16);
}

function preview(bytes, max = 80) {
  let s = '';
  for (const b of bytes.subarray(0, max)) {
    if (b === 0x5c) s += '\\\\';
    else if (b === 0x22) s += '\\"';
    else if (b >= 0x20 && b < 0x7f) s += String.fromCharCode(b);
    else s += '\\x' + b.toString(16).padStart(2, '0');
  }
  return `"${s}"${bytes.length > max ? '…' : ''}`;
}

function describe(p, payload, note) {
  const type = p.msgType === MSG_TYPE_PUBLISH ? 'publish' : String(p.msgType);
  let text = `from=${hex(p.fromModuleId)} to=${hex(p.toModuleId)} msgId=${hex(p.msgId)} type=${type} uniqId=${p.uniqId}`;
  if (p.encrypted) {
    text += ` encrypted len=${p.msgData.length}`;
    text += payload ? ` decrypted len=${payload.length} ${preview(payload)}` : ` (${note})`;
  } else {
    text += ` len=${p.msgData.length} ${preview(p.msgData)}`;
  }
  return text;
}

// A DataReport record → its fields, or {error}. Little-endian; strings are a
// uint32 byte count and UTF-8 bytes, lists a count and strings.
function decodeDataReport(bytes) {
  let o = 0;
  const u32 = () => {
    if (o + 4 > bytes.length) throw new Error(`record ends inside a count at byte ${o}`);
    o += 4;
    return bytes.readUInt32LE(o - 4);
  };
  const str = () => {
    const n = u32();
    if (n > bytes.length - o) throw new Error(`string of ${n} bytes at byte ${o - 4} runs past the end`);
    o += n;
    return bytes.toString('utf8', o - n, o);
  };
  const list = () => Array.from({ length: u32() }, str);
  try {
    const leading = u32();
    if (leading !== 1) throw new Error(`leading word ${leading}, not 1`);
    const report = { reportType: u32(), eventId: str(), reservedList1: list(), reservedList2: list() };
    report.reportTime = str();
    report.reservedText1 = str();
    report.infos = [];
    for (let n = u32(); n > 0; n--) {
      const index = u32() | 0;
      report.infos.push([index, str()]);
    }
    report.reservedText2 = str();
    if (o !== bytes.length) throw new Error(`${bytes.length - o} bytes after the record`);
    return report;
  } catch (err) {
    return { error: err.message };
  }
}

function describeDataReport(r) {
  if (r.error) return `data report unreadable: ${r.error}`;
  const infos = r.infos.map(([i, t]) => `${i}: ${JSON.stringify(t)}`).join(', ');
  return `data report: type ${r.reportType} event ${JSON.stringify(r.eventId)} time ${r.reportTime || '(none)'} ` +
    `infos {${infos}}`;
}

// The service's own registry, behind the two registry requests: values by
// root, path (leading backslashes dropped) and name, matched without regard
// to case as the registry does. Answers are compact JSON texts.
class RegistryStore {
  constructor() {
    this.values = new Map(); // key → {type, value}
  }

  static request(bytes) {
    const text = bytes.toString('utf8').replace(/\0$/, '');
    try {
      const req = JSON.parse(text);
      if (req && typeof req.rootName === 'string' && typeof req.keyPath === 'string' && typeof req.key === 'string') {
        return req;
      }
    } catch { /* answered as a failure */ }
    return null;
  }

  static slot(req) {
    return [req.rootName, req.keyPath.replace(/^\\+/, ''), req.key].join('\\').toLowerCase();
  }

  get(bytes) {
    const req = RegistryStore.request(bytes);
    const found = req && this.values.get(RegistryStore.slot(req));
    if (!found) return JSON.stringify({ resultCode: false, type: 'REG_DWORD', value: 0 });
    return JSON.stringify({ resultCode: true, type: found.type, value: found.value });
  }

  set(bytes) {
    const req = RegistryStore.request(bytes);
    const ok = req !== null && ((req.type === 'REG_SZ' && typeof req.value === 'string') ||
      (req.type === 'REG_DWORD' && Number.isInteger(req.value)));
    if (ok) this.values.set(RegistryStore.slot(req), { type: req.type, value: req.value });
    return JSON.stringify({ resultCode: ok });
  }
}

class Connection {
  constructor(id, socket) {
    this.id = id;
    this.pid = null;       // from the latest handshake
    this.modules = [];     // module ids of the latest handshake
    this.closed = false;
    Object.defineProperty(this, 'socket', { value: socket });
    Object.defineProperty(this, 'cutter', { value: new FrameCutter() });
  }

  toString() {
    return this.pid === null ? `conn ${this.id}` : `conn ${this.id} (pid ${this.pid})`;
  }
}

class Service extends EventEmitter {
  constructor(pipeName, log) {
    super();
    this.pipeName = pipeName;
    this.address = pipePath(pipeName);
    this.connections = [];   // open connections
    this.messages = [];      // every received frame: {connection, packet, bodyCrcOk, payload, ...}
    this.switchState = '1';  // answer of the switch-state query
    this.switchReply = null; // a test's other way of meeting it (setSwitchReply)
    this.registry = new RegistryStore();
    this.log = log || (() => {});
    this.nextId = 1;
    this.stopping = false;
    const { key, status } = loadKey();
    // Not enumerable, so inspecting the service never shows the key.
    Object.defineProperty(this, 'key', { value: key, enumerable: false });
    this.keyStatus = status;
    this.server = net.createServer((socket) => this.accept(socket));
  }

  async listen() {
    if (process.platform !== 'win32') {
      if (!process.env.WINPORT_PIPE_DIR) preparePipeFolder(defaultPipeFolder());
      await clearStaleSocket(this.address);
    }
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      // Node cannot ask a connection for its peer's user; a socket that only
      // this user may open keeps others out, as a named pipe's access list
      // does. listen() binds before it returns: the umask makes the socket
      // private from the start; a worker thread cannot set it and has only
      // the chmod right after.
      const unix = process.platform !== 'win32';
      const umask = unix && isMainThread ? process.umask(0o077) : null;
      try {
        this.server.listen(this.address, () => {
          this.server.off('error', reject);
          resolve();
        });
        if (unix) fs.chmodSync(this.address, 0o600);
      } finally {
        if (umask !== null) process.umask(umask);
      }
    });
    this.server.on('error', (err) => this.log(`server error: ${err.message}`));
    this.log(`listening on \\\\.\\pipe\\${this.pipeName} at ${this.address}; payload key: ${this.keyStatus}`);
  }

  accept(socket) {
    const conn = new Connection(this.nextId++, socket);
    this.connections.push(conn);
    this.log(`${conn} connected`);
    this.emit('connection', conn);
    socket.on('data', (chunk) => {
      for (const ev of conn.cutter.push(chunk)) {
        if (ev.badHeader) this.log(`${conn}: ${ev.badHeader}; discarded ${ev.discarded} buffered bytes`);
        else this.receive(conn, ev.body, ev.bodyCrcOk);
      }
    });
    socket.on('error', (err) => this.log(`${conn}: ${err.message}`));
    socket.on('close', () => this.closed(conn));
  }

  receive(conn, body, bodyCrcOk) {
    const packet = decodePacket(body);
    const record = { connection: conn, packet, bodyCrcOk, payload: packet.encrypted ? null : packet.msgData };
    let note = '';
    if (packet.encrypted) {
      const result = this.decrypt(packet);
      record.payload = result.plain;
      note = result.error || '';
      if (result.error) record.decryptError = result.error;
    }
    this.log(`recv ${conn}: ${describe(packet, record.payload, note)}`);
    if (bodyCrcOk && record.payload && packet.toModuleId === DATA_REPORT_MODULE_ID && packet.msgId === MSG_DATA_REPORT) {
      record.dataReport = decodeDataReport(record.payload);
      this.log(`  ${describeDataReport(record.dataReport)}`);
    }
    if (!bodyCrcOk) {
      this.log(`  bad body CRC: frame dropped`);
    } else if (packet.toModuleId === SERVICE_MODULE_ID && packet.msgId === MSG_UPDATE_PID_MID) {
      record.handshake = this.handshake(conn, packet);
    } else {
      this.route(conn, packet, body);
    }
    this.messages.push(record);
    this.emit('message', record);
  }

  handshake(conn, packet) {
    const modules = packet.msgData.toString('latin1').split(' ')
      .filter((t) => /^-?\d+$/.test(t)).map((t) => Number(t) | 0);
    conn.pid = packet.fromModuleId;
    conn.modules = modules;
    this.log(`  handshake: ${conn} modules [${modules.map(hex).join(', ')}]`);
    return { pid: conn.pid, modules };
  }

  route(conn, packet, body) {
    const others = this.connections.filter((c) => c !== conn && !c.closed);
    const out = frame(body);
    if (packet.msgType === MSG_TYPE_PUBLISH || packet.toModuleId === BROADCAST_MODULE_ID) {
      const what = packet.msgType === MSG_TYPE_PUBLISH ? 'publish' : 'broadcast';
      for (const c of others) c.socket.write(out);
      this.log(`  route: ${what} to ${others.length ? others.join(', ') : 'nobody'}`);
      return;
    }
    const targets = this.connections.filter((c) => !c.closed && c.modules.includes(packet.toModuleId));
    if (targets.length) {
      for (const c of targets) c.socket.write(out);
      this.log(`  route: module ${hex(packet.toModuleId)} to ${targets.join(', ')}`);
      return;
    }
    if (!SERVICE_MODULES.has(packet.toModuleId)) {
      this.log(`  route: no connection lists module ${hex(packet.toModuleId)}; dropped`);
      return;
    }
    if (this.switchReply && packet.toModuleId === SWITCH_QUERY[0] && packet.msgId === SWITCH_QUERY[1]) {
      this.meetSwitchQuery(conn, packet, this.switchReply);
      return;
    }
    const row = CANNED_REPLIES.find((r) => r[0] === packet.toModuleId && r[1] === (packet.msgId | 0));
    if (!row) {
      this.log(`  route: service module ${hex(packet.toModuleId)} has no reply to msgId ${hex(packet.msgId)}`);
      return;
    }
    if (row[2] === null) {
      this.log(`  route: service module ${hex(packet.toModuleId)} takes msgId ${hex(packet.msgId)}; no reply`);
      return;
    }
    this.log(`  route: service module ${hex(packet.toModuleId)} answers with msgId ${hex(row[2])}`);
    this.sendMessage(conn, {
      toModuleId: packet.fromModuleId,
      fromModuleId: packet.toModuleId,
      msgId: row[2],
      uniqId: packet.uniqId,
      msgData: row[3](this, packet),
    });
  }

  meetSwitchQuery(conn, packet, how) {
    const act = () => {
      if (how.silent) {
        this.log('  route: switch-state query left unanswered');
      } else if (how.drop) {
        this.log('  route: switch-state query answered by dropping the connection');
        this.dropConnection(conn);
      } else if (how.offline) {
        this.log(`  route: switch-state query answered by ${hex(CLOUD_SYNC_MODULE_ID)} going offline`);
        this.sendModuleOffline(conn, CLOUD_SYNC_MODULE_ID);
      } else {
        this.log('  route: switch-state query answered with the test\'s text');
        this.sendMessage(conn, {
          toModuleId: packet.fromModuleId,
          fromModuleId: packet.toModuleId,
          msgId: MSG_SYNC_REPLY,
          uniqId: packet.uniqId,
          msgData: how.answer,
        });
      }
    };
    if (how.delayMs > 0) setTimeout(act, how.delayMs);
    else act();
  }

  // The notice that a module has gone: a publish from the service naming it
  // in four little-endian bytes.
  sendModuleOffline(target, moduleId) {
    const payload = Buffer.alloc(4);
    payload.writeInt32LE(moduleId, 0);
    return this.sendMessage(target, {
      toModuleId: BROADCAST_MODULE_ID,
      msgId: MODULE_OFFLINE,
      msgType: MSG_TYPE_PUBLISH,
      msgData: payload,
    });
  }

  decrypt(packet) {
    if (!this.key) return { plain: null, error: `cannot decrypt: ${this.keyStatus}` };
    if (packet.iv.length !== 16) return { plain: null, error: `cannot decrypt: IV of ${packet.iv.length} bytes` };
    try {
      const d = crypto.createDecipheriv('aes-256-cbc', this.key, packet.iv);
      return { plain: Buffer.concat([d.update(packet.msgData), d.final()]) };
    } catch {
      return { plain: null, error: 'cannot decrypt: bad length or padding' };
    }
  }

  // target: a Connection or a module id (every connection listing it).
  // Defaults for a service message: from SERVICE_MODULE_ID, reserved and
  // msgType -1, everything else 0/empty. encrypt: true encrypts msgData.
  sendMessage(target, fields) {
    const targets = typeof target === 'number'
      ? this.connections.filter((c) => !c.closed && c.modules.includes(target))
      : [target].filter((c) => c && !c.closed);
    if (!targets.length) {
      this.log(`send: no open connection for ${typeof target === 'number' ? 'module ' + hex(target) : 'that connection'}`);
      return false;
    }
    const p = { fromModuleId: SERVICE_MODULE_ID, reserved: -1, msgType: -1, ...fields };
    const plain = toBytes(p.msgData);
    if (p.encrypt) {
      if (!this.key || plain.length === 0) {
        this.log(`send: cannot encrypt: ${this.key ? 'empty payload' : this.keyStatus}`);
        return false;
      }
      p.iv = crypto.randomBytes(16);
      const c = crypto.createCipheriv('aes-256-cbc', this.key, p.iv);
      p.msgData = Buffer.concat([c.update(plain), c.final()]);
      p.encrypted = true;
    } else {
      p.encrypted = false;
      p.iv = Buffer.alloc(0);
      p.msgData = plain;
    }
    const out = frame(p);
    const decoded = decodePacket(out.subarray(FRAME_HEADER_SIZE));
    for (const c of targets) {
      c.socket.write(out);
      this.log(`send ${c}: ${describe(decoded, plain, '')}`);
    }
    return true;
  }

  sendRaw(conn, bytes) {
    if (!conn || conn.closed) return false;
    conn.socket.write(bytes);
    this.log(`send ${conn}: ${bytes.length} raw bytes`);
    return true;
  }

  setSwitchState(on) {
    this.switchState = on === true || on === 1 || on === '1' ? '1' : '0';
  }

  // How the switch-state query is met from now on, for tests:
  //   {answer: text or bytes}  MSG_SYNC_REPLY carrying exactly these bytes
  //   {silent: true}           no answer at all
  //   {drop: true}             the asking connection is closed
  //   {offline: true}          the asker is told the cloud-sync module went offline
  // delayMs puts the action that long after the query; null restores the
  // canned answer (switchState).
  setSwitchReply(how) {
    this.switchReply = how ? { ...how } : null;
  }

  // Resolves with the first received record, already in or still to come,
  // for which predicate(record) is true; rejects after timeoutMs.
  waitFor(predicate, timeoutMs = 2000) {
    const found = this.messages.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const onMessage = (record) => {
        if (!predicate(record)) return;
        clearTimeout(timer);
        this.off('message', onMessage);
        resolve(record);
      };
      const timer = setTimeout(() => {
        this.off('message', onMessage);
        reject(new Error(`no matching message within ${timeoutMs} ms`));
      }, timeoutMs);
      this.on('message', onMessage);
    });
  }

  // Closes the connection; resolves once its offline notices have gone out.
  dropConnection(conn) {
    if (!conn || conn.closed) return Promise.resolve();
    return new Promise((resolve) => {
      conn.socket.once('close', () => setImmediate(resolve));
      this.log(`dropping ${conn}`);
      conn.socket.destroy();
    });
  }

  closed(conn) {
    conn.closed = true;
    this.connections = this.connections.filter((c) => c !== conn);
    this.log(`${conn} closed`);
    if (!this.stopping) {
      for (const moduleId of conn.modules) {
        for (const c of this.connections) this.sendModuleOffline(c, moduleId);
      }
    }
    this.emit('disconnect', conn);
  }

  stop() {
    this.stopping = true;
    for (const c of this.connections) c.socket.destroy();
    return new Promise((resolve) => this.server.close(() => {
      this.log('stopped');
      resolve();
    }));
  }
}

// Starts a service listening on \\.\pipe\<pipeName>; resolves with it.
// log: a function taking one line of text (silent when omitted).
async function start({ pipeName = DEFAULT_PIPE_NAME, log } = {}) {
  const service = new Service(pipeName, log);
  await service.listen();
  return service;
}

module.exports = {
  start,
  Service,
  Connection,
  FrameCutter,
  RegistryStore,
  encodePacket,
  decodePacket,
  decodeDataReport,
  frame,
  crc32,
  pipePath,
  preparePipeFolder,
  BROADCAST_MODULE_ID,
  SERVICE_MODULE_ID,
  MSG_UPDATE_PID_MID,
  MSG_TYPE_PUBLISH,
  MODULE_OFFLINE,
  MSG_SYNC_REPLY,
  OFFICE_SERVICE_MODULE_ID,
  CLOUD_SYNC_MODULE_ID,
  MSG_GET_SWITCH_STATE_BY_APP_NAME,
  DATA_REPORT_MODULE_ID,
  MSG_DATA_REPORT,
  MSG_GET_REGISTRY_VALUE_REQUEST,
  MSG_GET_REG_RSP,
  MSG_SET_REGISTRY_VALUE_REQUEST,
  MSG_SET_REG_RSP,
  FRAME_HEADER_SIZE,
  MAX_FRAME_BODY_SIZE,
  DEFAULT_PIPE_NAME,
};
