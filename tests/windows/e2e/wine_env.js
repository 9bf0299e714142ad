'use strict';
// The environment of a Wine prefix of its own under `work`, with the Windows
// leg's settings, and the Windows spelling of a Linux path.
const path = require('path');

function wineEnv(work, extra = {}) {
  const env = {
    ...process.env,
    WINEPREFIX: path.join(work, 'prefix'),
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    // Wine derives the ANSI code page from the locale, as in the leg.
    LC_ALL: 'C.UTF-8',
    ...extra,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Wine maps / to Z:, which Windows node.exe needs for script and DLL paths.
const win = (p) => 'Z:' + path.resolve(p);

module.exports = { wineEnv, win };
