'use strict';
// The server preloads exactly these files and refuses to start when one is
// missing, so the built folder must always hold all of them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const folder = process.env.QUILLMERE_PLAYER_DIR;
const pageFiles = [
  'index.html', 'lyrics.html', 'lyrics.js', 'style.css', 'app.js', 'audio-display.js',
  'chromecast.js', 'equalizer.js', 'folder-browser.js', 'gapless.js', 'radio-streams.js',
  'radio-directory.js', 'radio-equalizer.js', 'spotify-remote.js', 'tidal-library.js',
  'media.js', 'playlists.js', 'skins.js', 'assets/quillmere.svg', 'assets/youtube-icon.svg',
  'assets/spotify-icon.png', 'assets/vendor/music-metadata.js',
  'assets/fonts/vt323.ttf', 'assets/fonts/silkscreen.ttf', 'assets/fonts/silkscreen-bold.ttf',
  'assets/fonts/ibm-plex-mono.ttf', 'assets/fonts/ibm-plex-mono-bold.ttf',
  'assets/fonts/space-mono.ttf', 'assets/fonts/space-mono-bold.ttf',
  'assets/fonts/atkinson-hyperlegible.ttf', 'assets/fonts/oxanium.ttf',
  'assets/fonts/pixelify-sans.ttf',
];

test('built page folder', { skip: !folder && 'QUILLMERE_PLAYER_DIR not set' }, async (t) => {
  assert.equal(pageFiles.length, 32);
  await t.test('holds every page file, none empty', () => {
    for (const name of pageFiles) {
      const stat = fs.statSync(path.join(folder, name));
      assert.ok(stat.size > 0, name);
    }
  });
  await t.test('fonts are TrueType', () => {
    for (const name of pageFiles.filter((n) => n.endsWith('.ttf'))) {
      assert.equal(fs.readFileSync(path.join(folder, name)).readUInt32BE(0), 0x00010000, name);
    }
  });
  await t.test('the tag reader runs as a plain script and reads a tag', async () => {
    const source = fs.readFileSync(path.join(folder, 'assets/vendor/music-metadata.js'), 'utf8');
    const context = vm.createContext({ TextDecoder, TextEncoder, Blob, ReadableStream, console });
    context.globalThis = context;
    context.self = context;
    vm.runInContext(source, context);
    const { parseBuffer } = context.musicMetadata;
    // ID3v1 is the smallest tag the reader understands: 128 bytes at the end of an MPEG stream.
    const tag = Buffer.alloc(128);
    tag.write('TAG', 0, 'latin1');
    tag.write('Small Hours', 3, 'latin1');
    tag.write('Test Artist', 33, 'latin1');
    tag[127] = 255;
    const metadata = await parseBuffer(new Uint8Array(tag), { mimeType: 'audio/mpeg' }, { duration: false });
    assert.equal(metadata.common.title, 'Small Hours');
    assert.equal(metadata.common.artist, 'Test Artist');
  });
});
