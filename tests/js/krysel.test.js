'use strict';
// Krysel through koffi, the applications' own path, checked against Node's crypto.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const krysel = require('../../cryptokit/krysel').load();

const CIPHERS = { 895: 'aes-128-gcm', 898: 'aes-192-gcm' };
const cipherName = (nid) => CIPHERS[nid] || 'aes-256-gcm';
const KEY_LENGTHS = { 'aes-128-gcm': 16, 'aes-192-gcm': 24, 'aes-256-gcm': 32 };

// Node's AES-GCM of the same inputs; aad null means none.
function nodeEncrypt(nid, key, iv, aad, plain) {
  const name = cipherName(nid);
  const c = crypto.createCipheriv(name, key.subarray(0, KEY_LENGTHS[name]), iv);
  if (aad) c.setAAD(aad);
  const ct = Buffer.concat([c.update(plain), c.final()]);
  return { ct, tag: c.getAuthTag() };
}

function encrypt(nid, plain, aad, aadLen, key, iv, ivLen = iv.length) {
  const ct = Buffer.alloc(plain.length);
  const tag = Buffer.alloc(16);
  const n = krysel.vidizizoreri_aead_encrypt(nid, plain, plain.length, aad, aadLen, key, iv, ivLen, ct, tag);
  return { n, ct, tag };
}

function decrypt(nid, ct, aad, aadLen, tag, key, iv, ivLen = iv.length) {
  const plain = Buffer.alloc(ct.length, 0xee);
  const n = krysel.vidizizoreri_aead_decrypt(nid, ct, ct.length, aad, aadLen, tag, key, iv, ivLen, plain);
  return { n, plain };
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'krysel-js-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('the identifier chooses the cipher and how many key bytes are read', () => {
  const key = crypto.randomBytes(40);
  const iv = crypto.randomBytes(12);
  const plain = crypto.randomBytes(50);
  for (const [nid, keyLen] of [[901, 32], [0, 32], [674, 32], [895, 16], [898, 24]]) {
    const want = nodeEncrypt(nid, key, iv, null, plain);
    const got = encrypt(nid, plain, null, 0, key, iv);
    assert.equal(got.n, 50);
    assert.deepEqual(got.ct, want.ct, `nid ${nid}`);
    assert.deepEqual(got.tag, want.tag, `nid ${nid}`);
    // The byte after the key does not count; the key's last byte does.
    const spoiled = Buffer.from(key);
    spoiled[keyLen] ^= 1;
    assert.deepEqual(encrypt(nid, plain, null, 0, spoiled, iv).tag, want.tag);
    spoiled[keyLen - 1] ^= 1;
    assert.notDeepEqual(encrypt(nid, plain, null, 0, spoiled, iv).tag, want.tag);
  }
});

test('ciphertexts and tags agree with Node for random keys, vectors, AAD and sizes', () => {
  const nids = [895, 898, 901, 0];
  const ivLengths = [1, 8, 12, 16, 32, 60];
  const sizes = [0, 1, 15, 16, 17, 255, 4096, 70001];
  for (let i = 0; i < 48; i++) {
    const nid = nids[i % nids.length];
    const iv = crypto.randomBytes(ivLengths[i % ivLengths.length]);
    const plain = crypto.randomBytes(sizes[i % sizes.length]);
    const aad = i % 3 === 0 ? null : crypto.randomBytes(1 + (i % 40));
    const key = crypto.randomBytes(32);
    const want = nodeEncrypt(nid, key, iv, aad, plain);
    const got = encrypt(nid, plain, aad, aad ? aad.length : 0, key, iv);
    const label = `nid ${nid}, iv ${iv.length}, aad ${aad && aad.length}, size ${plain.length}`;
    assert.equal(got.n, plain.length, label);
    assert.deepEqual(got.ct, want.ct, label);
    assert.deepEqual(got.tag, want.tag, label);
    const back = decrypt(nid, want.ct, aad, aad ? aad.length : 0, want.tag, key, iv);
    assert.equal(back.n, plain.length, label);
    assert.deepEqual(back.plain, plain, label);
  }
});

test('an AAD length of 0 or -5 gives the tag of no AAD', () => {
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const aad = crypto.randomBytes(16);
  const plain = crypto.randomBytes(33);
  const want = nodeEncrypt(901, key, iv, null, plain);
  for (const aadLen of [0, -5]) {
    assert.deepEqual(encrypt(901, plain, aad, aadLen, key, iv).tag, want.tag, `aad length ${aadLen}`);
    assert.equal(decrypt(901, want.ct, aad, aadLen, want.tag, key, iv).n, 33);
  }
});

test('an empty buffer encrypts to 0 bytes and a tag, and decrypts back', () => {
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const aad = crypto.randomBytes(9);
  const got = encrypt(901, Buffer.alloc(0), aad, 9, key, iv);
  assert.equal(got.n, 0);
  assert.deepEqual(got.tag, nodeEncrypt(901, key, iv, aad, Buffer.alloc(0)).tag);
  assert.equal(decrypt(901, Buffer.alloc(0), aad, 9, got.tag, key, iv).n, 0);
});

test('a changed tag bit, AAD or key gives -1 and leaves no plaintext in the buffer', () => {
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const aad = crypto.randomBytes(20);
  const plain = crypto.randomBytes(300);
  const { ct, tag } = nodeEncrypt(901, key, iv, aad, plain);
  const flip = (buf, i, bit) => { const b = Buffer.from(buf); b[i] ^= bit; return b; };
  const cases = [
    ['tag bit', { tag: flip(tag, 3, 0x10) }],
    ['AAD', { aad: flip(aad, 0, 1) }],
    ['key', { key: flip(key, 31, 0x80) }],
    ['no AAD', { aad: null }],
  ];
  for (const [name, change] of cases) {
    const c = { tag, aad, key, ...change };
    const got = decrypt(901, ct, c.aad, c.aad ? c.aad.length : 0, c.tag, c.key, iv);
    assert.equal(got.n, -1, name);
    assert.deepEqual(got.plain, Buffer.alloc(300), name);
  }
});

test('a vector length of 0 gives -1 from every cipher function', (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'in');
  fs.writeFileSync(input, crypto.randomBytes(20));
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const tag = Buffer.alloc(16);
  const data = Buffer.alloc(20);
  const out = path.join(dir, 'out');
  assert.equal(krysel.vidizizoreri_aead_encrypt(901, data, 20, null, 0, key, iv, 0, data, tag), -1);
  assert.equal(krysel.vidizizoreri_aead_decrypt(901, data, 20, null, 0, tag, key, iv, 0, data), -1);
  assert.equal(krysel.vidizizoreri_aead_file_encrypt(901, input, null, 0, key, iv, 0, out, tag), -1);
  assert.equal(krysel.vidizizoreri_aead_file_decrypt(901, input, null, 0, key, iv, 0, out, tag), -1);
  assert.equal(krysel.vidizizoreri_aead_encrypt(901, data, -1, null, 0, key, iv, 12, data, tag), -1);
  assert.equal(krysel.vidizizoreri_aead_decrypt(901, data, -1, null, 0, tag, key, iv, 12, data), -1);
});

test('files of 0, 20, 32 and 1 MiB + 3 bytes: ciphertext as Node makes it, and back byte for byte', (t) => {
  const dir = tempDir(t);
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const aad = crypto.randomBytes(11);
  for (const size of [0, 20, 32, (1 << 20) + 3]) {
    const plain = crypto.randomBytes(size);
    const input = path.join(dir, `plain-${size}`);
    const cipher = path.join(dir, `cipher-${size}`);
    const back = path.join(dir, `back-${size}`);
    fs.writeFileSync(input, plain);
    const tag = Buffer.alloc(16);
    assert.equal(krysel.vidizizoreri_aead_file_encrypt(898, input, aad, aad.length, key, iv, 12, cipher, tag), size);
    const want = nodeEncrypt(898, key, iv, aad, plain);
    assert.deepEqual(fs.readFileSync(cipher), want.ct, `size ${size}`);
    assert.deepEqual(tag, want.tag, `size ${size}`);
    assert.equal(krysel.vidizizoreri_aead_file_decrypt(898, cipher, aad, aad.length, key, iv, 12, back, tag), size);
    assert.deepEqual(fs.readFileSync(back), plain, `size ${size}`);
  }
  assert.equal(fs.readdirSync(dir).length, 12, 'no temporary file stays behind');
});

test('a missing input or an output in a missing folder gives -1', (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'in');
  fs.writeFileSync(input, crypto.randomBytes(20));
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const tag = Buffer.alloc(16);
  const cases = [
    [path.join(dir, 'absent'), path.join(dir, 'out')],
    [input, path.join(dir, 'no-such-folder', 'out')],
  ];
  for (const [from, to] of cases) {
    assert.equal(krysel.vidizizoreri_aead_file_encrypt(901, from, null, 0, key, iv, 12, to, tag), -1);
    assert.equal(krysel.vidizizoreri_aead_file_decrypt(901, from, null, 0, key, iv, 12, to, tag), -1);
  }
  assert.deepEqual(fs.readdirSync(dir), ['in']);
});

test('a tampered tag leaves no plaintext behind and the output path untouched', (t) => {
  const dir = tempDir(t);
  const key = crypto.randomBytes(32);
  const iv = crypto.randomBytes(12);
  const plain = crypto.randomBytes(200000);
  const { ct, tag } = nodeEncrypt(901, key, iv, null, plain);
  const cipher = path.join(dir, 'cipher');
  fs.writeFileSync(cipher, ct);
  tag[15] ^= 1;

  const fresh = path.join(dir, 'fresh');
  assert.equal(krysel.vidizizoreri_aead_file_decrypt(901, cipher, null, 0, key, iv, 12, fresh, tag), -1);
  assert.equal(fs.existsSync(fresh), false);

  const existing = path.join(dir, 'existing');
  fs.writeFileSync(existing, 'earlier content');
  assert.equal(krysel.vidizizoreri_aead_file_decrypt(901, cipher, null, 0, key, iv, 12, existing, tag), -1);
  assert.equal(fs.readFileSync(existing, 'utf8'), 'earlier content');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['cipher', 'existing']);

  tag[15] ^= 1;
  assert.equal(krysel.vidizizoreri_aead_file_decrypt(901, cipher, null, 0, key, iv, 12, existing, tag), 200000);
  assert.deepEqual(fs.readFileSync(existing), plain);
});

test('SHA-384 and SHA-512 agree with Node', () => {
  const cases = [[673, 'sha384'], [674, 'sha512'], [672, 'sha512'], [0, 'sha512']];
  for (const size of [0, 1, 111, 112, 128, 1000, 1 << 20]) {
    const data = crypto.randomBytes(size);
    for (const [nid, name] of cases) {
      const digest = Buffer.alloc(64);
      const len = [0];
      krysel.vidizizoreri_md_generate(nid, data, size, digest, len);
      const want = crypto.createHash(name).update(data).digest();
      assert.equal(len[0], want.length, `${name} of ${size}`);
      assert.deepEqual(digest.subarray(0, len[0]), want, `${name} of ${size}`);
    }
  }
});

test('generateRandomBytes fills the buffer and refuses a negative count', () => {
  const a = Buffer.alloc(48);
  const b = Buffer.alloc(48);
  assert.equal(krysel.generateRandomBytes(a, 48), 0);
  assert.equal(krysel.generateRandomBytes(b, 48), 0);
  assert.notDeepEqual(a, Buffer.alloc(48));
  assert.notDeepEqual(a, b);
  assert.equal(krysel.generateRandomBytes(a, -1), -1);
});
