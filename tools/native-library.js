'use strict';
// Where a build folder keeps one of our native libraries.

const path = require('path');

// <buildDir>/<folder>/<name>.dll on Windows, lib<name>.so elsewhere; the build
// folder is TZ6_BUILD_DIR by default.
function libraryPath(folder, name, buildDir = process.env.TZ6_BUILD_DIR) {
  if (!buildDir) throw new Error('TZ6_BUILD_DIR names no build folder');
  const file = process.platform === 'win32' ? `${name}.dll` : `lib${name}.so`;
  return path.join(buildDir, folder, file);
}

module.exports = { libraryPath };
