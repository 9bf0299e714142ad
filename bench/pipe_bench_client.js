'use strict';
// The client a user would write without the native module: Node's net
// socket, each message framed in JavaScript, written as it is built.
// Usage: node bench/pipe_bench_client.js <pipe leaf name> <payload bytes> <count>

const net = require('net');
const { frame, pipePath } = require('../tools/service/service');

const [leaf, payloadText, countText] = process.argv.slice(2);
const payload = Buffer.alloc(Number(payloadText), 'm');
const count = Number(countText);

const socket = net.connect(pipePath(leaf));
socket.on('error', (err) => {
  console.error(`pipe_bench_client: ${err.message}`);
  process.exit(1);
});
socket.on('connect', () => {
  let sent = 0;
  const pump = () => {
    while (sent < count) {
      sent++;
      const ok = socket.write(frame({
        toModuleId: 0x1440000, fromModuleId: 0x1450000, msgId: 0x1440010,
        msgType: -1, reserved: -1, uniqId: 0, msgData: payload,
      }));
      if (!ok) return socket.once('drain', pump);
    }
    socket.end(() => socket.destroy());  // all written; do not wait for the peer to close
  };
  pump();
});
