'use strict';
// A small desktop app as the suite's Electron app uses Brivel: loads it through
// koffi, starts a client for its module, and posts the JSON messages its
// parent hands it, showing Brivel's log lines as they come.
//   node tools/demo/desktop-app.js <name> <module id>   (forked by demo.js)

const koffi = require('koffi');
const brivel = require('../../bridge/brivel').load();

const [name, moduleText] = process.argv.slice(2);
const moduleId = Number(moduleText);
const say = (text) => console.log(`  ${name.padEnd(7)}| ${text}`);

const logFunction = brivel.logFunction((level, text) => say(`log(${level}) ${text.trimEnd()}`));
brivel.RegisterLogFunction(logFunction);
say(`Initialize(0x${moduleId.toString(16)}) -> ${brivel.Initialize(moduleId)}`);

const MEANING = ['done', 'nothing to work with', 'JSON text refused', 'post failed'];
process.on('message', (msg) => {
  if (msg.post !== undefined) {
    const status = brivel.SendIPCMessage(msg.post);
    say(`SendIPCMessage -> ${status} (${MEANING[status] ?? 'unknown'})`);
    process.send({ status });
  } else if (msg.quit) {
    say(`Uninitialize() -> ${brivel.Uninitialize()}`);
    koffi.unregister(logFunction);
    // The app exits once the demo lets go of it (it disconnects).
    process.send({ stopped: true });
  }
});
process.send({ ready: true });
