'use strict';
// Run by Windows node.exe under Wine: Brivel.dll through koffi posts one
// message, then waits for the driver to create DONE (it saw the message
// arrive) before Uninitialize, so the post is not cut short.
//   node.exe brivel_post.js MODULE JSON DONE
// Writes "initialized", "sent <status>", "uninitialized" lines on stdout.

const fs = require('fs');
const brivel = require('../../../bridge/brivel').load();

const [moduleId, json, done] = process.argv.slice(2);
const status = brivel.Initialize(Number(moduleId));
console.log(`initialized ${status}`);
console.log(`sent ${brivel.SendIPCMessage(json)}`);

const deadline = Date.now() + 60000;
const timer = setInterval(() => {
  if (fs.existsSync(done)) {
    clearInterval(timer);
    console.log(`uninitialized ${brivel.Uninitialize()}`);
  } else if (Date.now() > deadline) {
    console.log('driver never answered');
    process.exit(1);
  }
}, 50);
