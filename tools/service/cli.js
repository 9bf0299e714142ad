'use strict';
// Command line of the stand-in service: node tools/service/cli.js [--pipe NAME]

const { start, DEFAULT_PIPE_NAME } = require('./service');

function usage() {
  return 'usage: node tools/service/cli.js [--pipe NAME]\n' +
    `  listens on \\\\.\\pipe\\NAME (default ${DEFAULT_PIPE_NAME}) and logs every message and routing decision`;
}

function stamp() {
  return new Date().toISOString().slice(11, 23);
}

async function main(argv) {
  let pipeName = DEFAULT_PIPE_NAME;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--pipe' && i + 1 < argv.length) pipeName = argv[++i];
    else if (argv[i] === '--help' || argv[i] === '-h') { console.log(usage()); return; }
    else { console.error(usage()); process.exitCode = 2; return; }
  }
  let service;
  try {
    service = await start({ pipeName, log: (line) => console.log(`${stamp()} ${line}`) });
  } catch (err) {
    console.error(`cannot start: ${err.message}`);
    process.exitCode = 1;
    return;
  }
  const stop = async () => {
    await service.stop();
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main(process.argv.slice(2));
