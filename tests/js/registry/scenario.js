'use strict';
// Runs a list of TzOfficeSdk calls in a process of its own and reports each
// outcome on stdout as "@@ <json>", between the addon's log lines:
//   node scenario.js STEPS.json
// Steps: {call, args} (a function's result or the error it threw),
// {register: name} (a callback that reports each value it gets),
// {until: n, timeoutMs} (waits for n callback reports).

const fs = require('fs');

const addon = require(process.env.TZ6_ADDON);
const steps = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const report = (value) => fs.writeSync(1, `@@ ${JSON.stringify(value)}\n`);
let callbacks = 0;

(async () => {
  for (const step of steps) {
    if (step.call) {
      try {
        const result = addon[step.call](...step.args);
        report({ call: step.call, result: result === undefined ? '<undefined>' : result });
      } catch (e) {
        report({ call: step.call, threw: String(e.message) });
      }
    } else if (step.register) {
      addon[step.register]((value) => {
        callbacks++;
        report({ callback: step.register, value });
      });
    } else if (step.until !== undefined) {
      const end = Date.now() + (step.timeoutMs || 5000);
      while (callbacks < step.until && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
    }
  }
  process.exit(0);
})();
