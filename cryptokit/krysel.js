'use strict';
// Krysel's six exports as the applications call them: through koffi.
// Pointer arguments take Buffers, which koffi hands over without a copy.

const koffi = require('koffi');
const native = require('../tools/native-library');

const PROTOTYPES = [
  'int vidizizoreri_aead_encrypt(int nid, const uint8_t *plaintext, int plaintextLen, const uint8_t *aad, int aadLen,' +
    ' const uint8_t *key, const uint8_t *iv, int ivLen, uint8_t *ciphertext, uint8_t *tag)',
  'int vidizizoreri_aead_decrypt(int nid, const uint8_t *ciphertext, int ciphertextLen, const uint8_t *aad, int aadLen,' +
    ' const uint8_t *tag, const uint8_t *key, const uint8_t *iv, int ivLen, uint8_t *plaintext)',
  'int vidizizoreri_aead_file_encrypt(int nid, const char *inputPath, const uint8_t *aad, int aadLen, const uint8_t *key,' +
    ' const uint8_t *iv, int ivLen, const char *outputPath, uint8_t *tag)',
  'int vidizizoreri_aead_file_decrypt(int nid, const char *inputPath, const uint8_t *aad, int aadLen, const uint8_t *key,' +
    ' const uint8_t *iv, int ivLen, const char *outputPath, const uint8_t *tag)',
  'void vidizizoreri_md_generate(int nid, const uint8_t *data, size_t dataLen, uint8_t *digest, _Out_ uint32_t *digestLen)',
  'int generateRandomBytes(uint8_t *buffer, int count)',
];

// The library file in a build folder (TZ6_BUILD_DIR by default).
function libraryPath(buildDir) {
  return native.libraryPath('cryptokit', 'Krysel', buildDir);
}

function load(file = libraryPath()) {
  const lib = koffi.load(file);
  const fns = {};
  for (const proto of PROTOTYPES) {
    const fn = lib.func(proto);
    fns[fn.name] = fn;
  }
  return fns;
}

module.exports = { load, libraryPath };
