'use strict';
// A notepad-style step as the suite's apps use Krysel: a note is encrypted to
// a file with AES-256-GCM under a fresh random key, decrypted back, and a
// copy with one byte changed is refused without leaving plaintext behind.
//   node tools/demo/notepad-app.js <folder>   (forked by demo.js)

const fs = require('fs');
const path = require('path');
const krysel = require('../../cryptokit/krysel').load();

const AES_256_GCM = 901;
const SHA_512 = 674;
const say = (text) => console.log(`  notepad| ${text}`);

function random(count) {
  const bytes = Buffer.alloc(count);
  if (krysel.generateRandomBytes(bytes, count) !== 0) throw new Error('generateRandomBytes failed');
  return bytes;
}

function main(dir) {
  const note = Buffer.from('Shopping: milk, eggs, 2 kg of flour.\nCall the dentist on Monday.\n', 'utf8');
  const aad = Buffer.from('note-42');  // bound to the note, not secret
  const key = random(32);
  const iv = random(12);
  const tag = Buffer.alloc(16);
  const files = { plain: 'note.txt', sealed: 'note.enc', opened: 'note.out.txt', tampered: 'note.tampered.enc', refused: 'note.refused.txt' };
  for (const name of Object.keys(files)) files[name] = path.join(dir, files[name]);
  fs.writeFileSync(files.plain, note);
  say(`note.txt: ${note.length} bytes; key and 12-byte IV from generateRandomBytes`);

  const sealed = krysel.vidizizoreri_aead_file_encrypt(AES_256_GCM, files.plain, aad, aad.length, key, iv, iv.length, files.sealed, tag);
  const ciphertext = fs.readFileSync(files.sealed);
  say(`vidizizoreri_aead_file_encrypt -> ${sealed}; note.enc starts ${ciphertext.subarray(0, 12).toString('hex')}…, tag ${tag.toString('hex')}`);

  const opened = krysel.vidizizoreri_aead_file_decrypt(AES_256_GCM, files.sealed, aad, aad.length, key, iv, iv.length, files.opened, tag);
  const back = fs.readFileSync(files.opened);
  say(`vidizizoreri_aead_file_decrypt -> ${opened}; ${back.equals(note) ? 'the note came back unchanged' : 'THE NOTE DIFFERS'}`);

  const tampered = Buffer.from(ciphertext);
  tampered[5] ^= 0x01;
  fs.writeFileSync(files.tampered, tampered);
  const refused = krysel.vidizizoreri_aead_file_decrypt(AES_256_GCM, files.tampered, aad, aad.length, key, iv, iv.length, files.refused, tag);
  say(`one bit changed in a copy: vidizizoreri_aead_file_decrypt -> ${refused}; ${fs.existsSync(files.refused) ? 'OUTPUT WRITTEN' : 'no output file left behind'}`);

  const digest = Buffer.alloc(64);
  const length = [0];
  krysel.vidizizoreri_md_generate(SHA_512, note, note.length, digest, length);
  say(`SHA-512 of the note (${length[0]} bytes): ${digest.subarray(0, 16).toString('hex')}…`);

  const ok = sealed === note.length && opened === note.length && back.equals(note) && refused === -1 && !fs.existsSync(files.refused);
  process.exitCode = ok ? 0 : 1;
}

main(process.argv[2]);
