'use strict';
// Brivel's four exports as the desktop app calls them: through koffi.

const koffi = require('koffi');
const native = require('../tools/native-library');

const LogFunction = koffi.proto('void BrivelLogFunction(int level, const char *text)');

// The library file in a build folder (TZ6_BUILD_DIR by default).
function libraryPath(buildDir) {
  return native.libraryPath('bridge', 'Brivel', buildDir);
}

function load(file = libraryPath()) {
  const lib = koffi.load(file);
  return {
    Initialize: lib.func('int Initialize(int moduleId)'),
    Uninitialize: lib.func('int Uninitialize()'),
    SendIPCMessage: lib.func('int SendIPCMessage(const char *json)'),
    RegisterLogFunction: lib.func('int RegisterLogFunction(BrivelLogFunction *fn)'),
    // SendIPCMessage over raw bytes (which must end with a NUL), for texts a JS string cannot hold.
    sendBytes: lib.func('SendIPCMessage', 'int', ['const uint8_t *']),
    // A JS function(level, text) as a log function; free it with koffi.unregister once unused.
    logFunction: (fn) => koffi.register(fn, koffi.pointer(LogFunction)),
  };
}

module.exports = { load, libraryPath };
